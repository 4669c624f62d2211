#pragma once

#include <QCoroTask>
#include <chrono>
#include <memory>
#include <optional>

#include "core/utils/clock.h"
#include "core/widgets/dunap_dialog.h"
#include "features/direct_messages/data/direct_user_lookup_dto.h"

class AppScope;
class DunapSpinner;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Finds one user by a search text, shortly after typing stops, and starts (or reopens) the
// direct conversation with that user. Opened modal by the conversation list's button.
class NewDirectMessageDialog : public DunapDialog {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds searchDelay{400};
    static constexpr int maxWidth = 440;

    explicit NewDirectMessageDialog(AppScope& scope, QWidget* parent = nullptr,
                                    Clock& clock = Clock::system());
    ~NewDirectMessageDialog() override;

    QLineEdit* searchField() const { return _field; }
    const std::optional<DirectUserLookupDto>& result() const { return _result; }
    bool isSearching() const { return _searching; }
    const std::optional<QString>& notFoundText() const { return _notFoundText; }
    // The failure of the last "start chat", shown under the card.
    const std::optional<QString>& startError() const { return _startError; }
    bool isStarting() const { return _starting; }
    int lookupsInFlight() const { return _lookupsOut; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void _onTextChanged(const QString& text);
    QCoro::Task<void> _search(QString query);
    QCoro::Task<void> _startChat();
    void _refresh();
    void _retranslate();

    AppScope& _scope;
    Clock& _clock;
    std::unique_ptr<Clock::Timer> _delay;
    std::optional<DirectUserLookupDto> _result;
    bool _searching = false;
    std::optional<QString> _notFoundText;
    std::optional<QString> _startError;
    bool _starting = false;
    // Lookups still out; the flag stays on until the answer for the current text is in.
    int _lookupsOut = 0;

    QLabel* _title;
    QLineEdit* _field;
    DunapSpinner* _spinner;
    QWidget* _card;
    QLabel* _initial;
    QLabel* _name;
    QLabel* _tag;
    QPushButton* _button;
    QLabel* _error;
    QLabel* _notFound;
};
