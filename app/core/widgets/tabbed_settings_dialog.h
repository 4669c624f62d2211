#pragma once

#include <QList>
#include <QMargins>
#include <QString>
#include <functional>

#include "core/widgets/dunap_dialog.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class SettingsTabButton;

// A dialog of settings tabs in two layouts. From a host window width of 600: a side column (a
// title, the tabs as rows, a footer action) beside the selected tab's title over its content.
// Below that: a header, a scrolling row of tab chips, the content and the footer action. The
// frame is sized from the host window, again whenever that is resized.
class TabbedSettingsDialog : public DunapDialog {
    Q_OBJECT
  public:
    static constexpr int wideLayoutWidth = 600;

    int selectedTab() const { return _selectedTab; }
    virtual void selectTab(int index);
    bool isWideLayout() const { return _wide; }
    QWidget* tabContent(int index) const;

  public slots:
    virtual void refresh() = 0;

  protected:
    struct Tab {
        int index;
        char32_t glyph;
    };
    enum class Title { side, header, compact };
    // What tells the two dialogs' frames apart.
    struct Chrome {
        QString prefix;                // of the frame's object names
        bool namedTabButtons = false;  // "<prefix>_tab_<i>" and "<prefix>_chip_<i>"
        QString closeButtonName;
        int chipRowHeight = 50;
        QMargins chipRowMargins{14, 4, 14, 8};
        bool paddedCompactFooter = true;  // a divider and a padded row, or the button alone
        std::function<QLabel*(Title, const QString& objectName, QWidget* parent)> title;
        std::function<QPushButton*(QWidget* parent)> footerButton;
    };

    explicit TabbedSettingsDialog(QWidget* parent);

    // Builds the frame around one page per tab (indexed like `tabs`' indexes).
    void buildFrame(const Chrome& chrome, const QList<Tab>& tabs, QList<QWidget*> pages);
    // The side column's outer corners follow the frame's, on whichever side it stands.
    void styleSideColumn(bool rtl);
    // Picks the layout for the host window's width and sizes the frame.
    void applyLayout();
    // Shows the selected tab's page; with an unknown tab, an empty box.
    void showSelectedPage();
    // The tab rows and chips, with the selected one marked and their titles set.
    void refreshTabButtons(const std::function<QString(int)>& title);

    bool eventFilter(QObject* watched, QEvent* event) override;

    int _selectedTab = 0;
    QLabel* _sideTitle = nullptr;
    QLabel* _headerTitle = nullptr;
    QLabel* _compactTitle = nullptr;
    QList<SettingsTabButton*> _tabRows;
    QList<SettingsTabButton*> _tabChips;
    QList<QPushButton*> _footerButtons;
    QStackedWidget* _pages = nullptr;
    QList<QWidget*> _tabs;

  private:
    QString _prefix;
    bool _wide = true;
    bool _layoutApplied = false;
    QWidget* _wideChrome = nullptr;
    QWidget* _compactChrome = nullptr;
    QWidget* _sideColumn = nullptr;
    QWidget* _contentSlotWide = nullptr;
    QWidget* _contentSlotCompact = nullptr;
    QScrollArea* _scroll = nullptr;
    QScrollArea* _chipScroll = nullptr;
    // The compact row scrolls to the selected chip, once the row is laid out.
    void _revealSelectedChip();
};
