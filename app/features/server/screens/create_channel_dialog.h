#pragma once

#include <QCoroTask>
#include <QFrame>

#include "core/widgets/dunap_dialog.h"
#include "features/server/data/server_channel_type.h"

class AppScope;
class BusyButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QRadioButton;

// Creates a text or voice channel in the selected server; closes itself once it exists.
// Always starts with the text kind chosen.
class CreateChannelDialog : public DunapDialog {
    Q_OBJECT
  public:
    explicit CreateChannelDialog(AppScope& scope, QWidget* parent = nullptr);

    // Opens a new dialog over `parent` as a modal dialog that deletes itself when closed.
    static CreateChannelDialog* open(AppScope& scope, QWidget* parent);

    // The name as it is sent: trimmed, every space turned into "-", lower-cased.
    static QString normalizeName(const QString& typed);

    ServerChannelType chosenType() const { return _type; }
    void chooseType(ServerChannelType type);
    bool isCreating() const { return _isCreating; }

  public slots:
    void refresh();

  private:
    // One choosable kind: icon, title, one line of description and a radio button.
    class TypeOption : public QFrame {
      public:
        TypeOption(char32_t glyph, const QString& objectName, QWidget* parent);
        void setTexts(const QString& title, const QString& description);
        void setChosen(bool chosen);
        QRadioButton* radio() const { return _radio; }
        std::function<void()> onPressed;

      protected:
        void mousePressEvent(QMouseEvent* event) override;
        void resizeEvent(QResizeEvent* event) override;

      private:
        QLabel* _icon;
        QLabel* _title;
        QLabel* _description;
        QRadioButton* _radio;
    };

    QCoro::Task<void> _create();
    void _setCreating(bool creating);

    AppScope& _scope;
    ServerChannelType _type = ServerChannelType::text;
    bool _isCreating = false;
    QLabel* _typeLabel;
    TypeOption* _textOption;
    TypeOption* _voiceOption;
    QButtonGroup* _group;
    QLabel* _nameLabel;
    QLabel* _nameIcon;
    QLineEdit* _nameController;
    QLabel* _topicLabel;
    QLineEdit* _topicController;
    QLabel* _error;
    QPushButton* _cancel;
    BusyButton* _submit;
};
