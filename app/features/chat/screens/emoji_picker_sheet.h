#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "features/chat/data/emoji_category.h"

class AppLocalizations;
class DunapBottomSheet;
class DunapHoverIconButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QStackedWidget;

// The emoji panel: a search field over the eight category tabs or the search results. The
// emojis picked recently (for as long as the application runs, shared by every panel) come
// first in "Popular". A pick goes to `onSelected` and closes the panel.
class EmojiPickerSheet : public QWidget {
    Q_OBJECT
  public:
    static constexpr int panelHeight = 410;
    static constexpr int maxRecent = 24;

    using OnSelected = std::function<void(const QString&)>;

    EmojiPickerSheet(const AppLocalizations& l10n, OnSelected onSelected,
                     QWidget* parent = nullptr);

    // Shows a panel as a bottom sheet over the window of `anchor`; it deletes itself once
    // closed.
    static DunapBottomSheet* open(QWidget* anchor, const AppLocalizations& l10n,
                                  OnSelected onSelected);

    // The font the tiles draw emoji in.
    static QFont emojiFont();

    // Most recent first.
    static QStringList recentEmojis();
    static void resetRecentEmojisForTesting();

    int currentTab() const;
    void setCurrentTab(int index);
    const QString& query() const { return _query; }
    // Whether the panel uses the Persian texts and labels.
    bool isPersian() const;

  public slots:
    void refresh();

  signals:
    // The panel asks whoever shows it to close it.
    void closeRequested();

  private:
    void _handleSelect(const QString& emoji);
    QStringList _emojisForCategory(const EmojiCategory& category) const;
    void _onQueryChanged(const QString& text);
    void _showResults();

    const AppLocalizations& _l10n;
    OnSelected _onSelected;
    QString _query;
    QLineEdit* _searchController;
    DunapHoverIconButton* _clear;
    QStackedWidget* _body;
    QButtonGroup* _tabs;
    QStackedWidget* _pages;
    QWidget* _results;
    QLabel* _noResults;
    QWidget* _resultsGrid;
};
