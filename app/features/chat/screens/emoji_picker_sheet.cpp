/*
 * Builds the emoji panel: a search field above a stack that shows either one scrolling grid per
 * catalog category, switched by a row of tabs, or a single results grid with a "no results" label
 * while the query is non-empty. Each grid places recyclable animated tiles for the rows near the
 * view only. A tile's tap goes through its grid's callback to the panel's _handleSelect, which
 * moves the emoji to the front of a process-wide recent list, calls onSelected and then asks to be
 * closed. refresh fills texts and grids again on construction and on every language change, and
 * that is when the recent list reaches the reactions category.
 */
#include "features/chat/screens/emoji_picker_sheet.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QButtonGroup>
#include <QEasingCurve>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <optional>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/widgets/dunap_bottom_sheet.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/start_end_margins.h"
#include "features/chat/data/emoji_catalog.h"

namespace {

constexpr char32_t searchGlyph = 0xE8B6;  // search
// Upper bound for a cell's width: _columns adds columns until the cells fit under it.
constexpr int maxCell = 48;
// Gap between neighbouring cells, used both across a row and between rows.
constexpr int cellGap = 4;
// Height of the title band painted above the first row; it scrolls away with the content.
constexpr int titleHeight = 26;

// A function-local static, so every panel in the process shares one list, made on first use;
// _handleSelect keeps it most recent first and no longer than maxRecent.
QStringList& recentList() {
    static QStringList list;
    return list;
}

// One emoji cell. Hovered, it takes a soft accent backdrop (140 ms) and the glyph swells past
// its size and settles at 1.15 (220 ms); leaving puts the scale back to 1.0 at once.
class AnimatedEmojiTile : public QWidget {
    Q_OBJECT
    // Read-only views for tests and inspection; nothing binds to them.
    Q_PROPERTY(QString emoji READ emoji)   // clazy:exclude=qproperty-without-notify
    Q_PROPERTY(qreal scale READ scale)     // clazy:exclude=qproperty-without-notify
    Q_PROPERTY(bool hovered READ hovered)  // clazy:exclude=qproperty-without-notify

  public:
    // Length of the bounce, which runs forward on enter and backward on leave.
    static constexpr int bounceMs = 220;

    // The backdrop animation exists from the start because setEmoji and paintEvent use it on every
    // tile; the bounce controller is only made when the tile is first hovered.
    AnimatedEmojiTile(std::function<void(const QString&)> onTap, QWidget* parent)
        : QWidget(parent), _onTap(std::move(onTap)), _backdrop(new QVariantAnimation(this)) {
        setObjectName(QStringLiteral("emoji_tile"));
        setCursor(Qt::PointingHandCursor);
        setMouseTracking(true);
        _backdrop->setDuration(140);
        // Each step stores the backdrop fraction (0 to 1), which paintEvent turns into the
        // accent's alpha, and repaints.
        connect(_backdrop, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _backdropAmount = v.toReal();
            update();
        });
    }

    const QString& emoji() const { return _emoji; }
    bool hovered() const { return _hovered; }
    // 1.0 whenever the tile is not hovered or has never been hovered, so leaving snaps back at
    // once; otherwise the controller's current value goes through scaleFor, e.g. a finished
    // forward run (value 1.0) gives 1.15.
    qreal scale() const {
        return _hovered && _bounceController ? scaleFor(_bounceController->currentValue().toReal())
                                             : 1.0;
    }

    // A recycled tile starts afresh.
    void setEmoji(const QString& emoji) {
        _emoji = emoji;
        setToolTip(QString());
        // Clearing hover first makes scale() read 1.0; the fade-out and reverse bounce this starts
        // are stopped on the next lines, so a reused tile shows no leftover backdrop from its
        // previous emoji.
        if (_hovered) _onHover(false);
        if (_bounceController) _bounceController->stop();
        _backdrop->stop();
        _backdropAmount = 0;
        update();
    }

    // The controller value through ease-out-back, then 1.0 → 1.32 over the first half and
    // 1.32 → 1.15 over the second. The overshoot past the curve's end holds at 1.15.
    static qreal scaleFor(qreal controllerValue) {
        const qreal c = std::clamp(
            QEasingCurve(QEasingCurve::OutBack).valueForProgress(controllerValue), 0.0, 1.0);
        // Example: an eased value of 0.25 gives 1.0 + 0.32 × 0.5 = 1.16; at 0 the glyph is at its
        // normal size.
        if (c <= 0.5) return 1.0 + 0.32 * (c / 0.5);
        // Example: an eased value of 0.75 gives 1.32 − 0.17 × 0.5 = 1.235, and 1.0 gives the
        // resting 1.15.
        return 1.32 - 0.17 * ((c - 0.5) / 0.5);
    }

  protected:
    void enterEvent(QEnterEvent* event) override {
        QWidget::enterEvent(event);
        _onHover(true);
    }
    void leaveEvent(QEvent* event) override {
        QWidget::leaveEvent(event);
        _onHover(false);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Only a left-button release inside the tile counts as a tap; a press dragged off the tile
        // and released outside goes to the base class.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            // The callback may close the panel and delete this tile.
            const QString emoji = _emoji;
            // The callback is copied as well as the text, so the std::function being run is not
            // the member destroyed with the tile.
            auto onTap = _onTap;
            if (onTap) onTap(emoji);
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // At amount 0 nothing is drawn; at full hover the accent shows at 14 % opacity.
        if (_backdropAmount > 0) {
            QColor backdrop = DunapColors::accent();
            backdrop.setAlphaF(0.14 * _backdropAmount);
            p.setPen(Qt::NoPen);
            p.setBrush(backdrop);
            p.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        const qreal s = scale();
        // Translating to the centre, scaling, and translating back makes the glyph grow around the
        // cell's centre rather than from its top-left corner.
        p.translate(width() / 2.0, height() / 2.0);
        p.scale(s, s);
        p.translate(-width() / 2.0, -height() / 2.0);
        p.setFont(EmojiPickerSheet::emojiFont());
        p.setPen(DunapColors::textPrimary());
        // Line height 1.15 around the glyph, centred in the cell.
        const qreal line = 25 * 1.15;
        // Example: a 44 px tile puts the box's top at (44 − 28.75) / 2 ≈ 7.6.
        const QRectF box(0, (height() - line) / 2, width(), line);
        p.drawText(box, Qt::AlignCenter, _emoji);
    }

  private:
    // The backdrop restarts from its current amount, so reversing halfway through a fade continues
    // from there instead of jumping to 0 or 1.
    void _onHover(bool hovered) {
        _hovered = hovered;
        _backdrop->stop();
        _backdrop->setStartValue(_backdropAmount);
        _backdrop->setEndValue(hovered ? 1.0 : 0.0);
        _backdrop->start();
        if (!_bounceController) {
            _bounceController = new QVariantAnimation(this);
            _bounceController->setDuration(bounceMs);
            _bounceController->setStartValue(0.0);
            _bounceController->setEndValue(1.0);
            connect(_bounceController, &QVariantAnimation::valueChanged, this,
                    [this] { update(); });
        }
        _bounceController->stop();
        // Entering rewinds to time 0 so the bounce replays on every hover; leaving runs backward
        // from wherever it stands, which only drives repaints since scale() already reads 1.0.
        if (hovered) {
            _bounceController->setDirection(QAbstractAnimation::Forward);
            _bounceController->setCurrentTime(0);
        } else {
            _bounceController->setDirection(QAbstractAnimation::Backward);
        }
        _bounceController->start();
        update();
    }

    std::function<void(const QString&)> _onTap;
    // Empty for spare tiles; setEmoji replaces it when the grid reuses the tile.
    QString _emoji;
    bool _hovered = false;
    QVariantAnimation* _bounceController = nullptr;  // made on first hover
    QVariantAnimation* _backdrop;
    // Backdrop strength between 0 and 1, driven by _backdrop.
    qreal _backdropAmount = 0;
};

// A scrolling grid of emoji cells under an optional title: as many columns as fit with no
// cell wider than 48, 4 apart. Tiles exist only for the rows in view (and one either side)
// and are reused as the grid scrolls.
class EmojiGrid : public QAbstractScrollArea {
    Q_OBJECT
    // Read-only views for tests and inspection; nothing binds to them.
    Q_PROPERTY(QStringList emojis READ emojis)  // clazy:exclude=qproperty-without-notify
    Q_PROPERTY(QString title READ title)        // clazy:exclude=qproperty-without-notify
    Q_PROPERTY(int tileCount READ tileCount)    // clazy:exclude=qproperty-without-notify

  public:
    // The horizontal bar stays off because _columns always fits the cells to the viewport's width;
    // one scroll step moves 24 px.
    EmojiGrid(std::function<void(const QString&)> onSelect, QWidget* parent)
        : QAbstractScrollArea(parent), _onSelect(std::move(onSelect)) {
        setObjectName(QStringLiteral("emoji_grid"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // No fill on the viewport or the area, so the sheet's own background shows behind the
        // cells.
        viewport()->setAutoFillBackground(false);
        setAttribute(Qt::WA_TranslucentBackground);
        verticalScrollBar()->setSingleStep(24);
    }

    // The title moves every row down by titleHeight, so the scroll range and tile positions are
    // worked out again.
    void setTitle(std::optional<QString> title) {
        _title = std::move(title);
        _relayout();
    }
    QString title() const { return _title.value_or(QString()); }
    void setEmojis(QStringList emojis) {
        // An identical list returns early and keeps the scroll position and tiles, which matters
        // because refresh passes every grid its list again; a new list sends all placed tiles back
        // to the pool and scrolls back to the top.
        if (emojis == _emojis) return;
        _emojis = std::move(emojis);
        for (AnimatedEmojiTile* tile : std::as_const(_shown)) _release(tile);
        _shown.clear();
        verticalScrollBar()->setValue(0);
        _relayout();
    }
    const QStringList& emojis() const { return _emojis; }
    // Tiles made so far (shown and spare).
    int tileCount() const { return int(_shown.size() + _spare.size()); }

  protected:
    // A new width changes the column count and cell size, so the layout is redone.
    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        _relayout();
    }
    // _placeTiles does nothing while the grid is hidden, so a grid filled while hidden gets its
    // tiles here when it is first shown.
    void showEvent(QShowEvent* event) override {
        QAbstractScrollArea::showEvent(event);
        _relayout();
    }
    // The scrolled distance is ignored: tiles are placed again from the scroll bar's value, and
    // the viewport is repainted so the title moves with them.
    void scrollContentsBy(int, int) override {
        _placeTiles();
        viewport()->update();
    }
    void paintEvent(QPaintEvent*) override {
        if (!_title) return;
        QPainter p(viewport());
        p.setFont(DunapFonts::text(12, QFont::DemiBold));
        p.setPen(DunapColors::textMuted());
        // The title's rectangle starts at minus the scroll value so it scrolls off with the rows;
        // it is inset 4 px on each side.
        const QRect line(4, -verticalScrollBar()->value(), viewport()->width() - 8, titleHeight);
        p.drawText(line, Qt::AlignVCenter | Qt::AlignLeading, *_title);
    }

  private:
    int _top() const { return _title ? titleHeight : 0; }
    int _columns() const {
        const int width = viewport()->width();
        // Example: a 300 px viewport gives ceil(304 / 52) = 6 columns; a very narrow viewport
        // still gets 1.
        return qMax(1, int(std::ceil(double(width + cellGap) / (maxCell + cellGap))));
    }
    qreal _cell() const {
        const int columns = _columns();
        // Example: 300 px and 6 columns give (300 − 20) / 6 ≈ 46.7 px cells; the 1.0 floor keeps
        // the size positive on a tiny viewport.
        return qMax(1.0, (viewport()->width() - cellGap * (columns - 1.0)) / columns);
    }
    // Rounds up so a partly filled last row counts: 13 emojis in 6 columns make 3 rows, and an
    // empty list makes 0.
    int _rows() const { return (int(_emojis.size()) + _columns() - 1) / _columns(); }

    void _relayout() {
        const int rows = _rows();
        const qreal pitch = _cell() + cellGap;
        // Title, then the rows without the gap after the last, then 4 px at the bottom: 3 rows at
        // a 50.67 pitch give ceil(152 − 4) = 148, so 26 + 148 + 4 = 178.
        const int content = _top() + (rows > 0 ? int(std::ceil(rows * pitch - cellGap)) : 0) + 4;
        verticalScrollBar()->setPageStep(viewport()->height());
        // When everything fits the range is 0 to 0 and the bar hides under ScrollBarAsNeeded.
        verticalScrollBar()->setRange(0, qMax(0, content - viewport()->height()));
        _placeTiles();
        viewport()->update();
    }

    void _placeTiles() {
        // Hidden grids are skipped; showEvent places their tiles when they appear.
        if (!isVisible()) return;
        const int columns = _columns();
        const qreal cell = _cell();
        const qreal pitch = cell + cellGap;
        const int scroll = verticalScrollBar()->value();
        // The first row in view, one row earlier, and never below 0: at scroll 0 with a title,
        // floor(−26 / 50.67) − 1 = −2 becomes 0.
        const int firstRow = qMax(0, int(std::floor((scroll - _top()) / pitch)) - 1);
        // The last row in view plus one, capped at the last row; with no emojis this is −1, so the
        // loop below places nothing and every tile is released.
        const int lastRow = qMin(
            _rows() - 1, int(std::floor((scroll + viewport()->height() - _top()) / pitch)) + 1);
        const int first = firstRow * columns;
        const int last = qMin(int(_emojis.size()) - 1, (lastRow + 1) * columns - 1);
        // Tiles whose index left the range go back to the pool; indexes still in range keep their
        // tile and emoji.
        for (auto it = _shown.begin(); it != _shown.end();) {
            if (it.key() < first || it.key() > last) {
                _release(it.value());
                it = _shown.erase(it);
            } else {
                ++it;
            }
        }
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int width = viewport()->width();
        for (int i = first; i <= last && i >= 0; ++i) {
            // Only indexes without a tile take one from the pool and are given their emoji.
            AnimatedEmojiTile* tile = _shown.value(i);
            if (!tile) {
                tile = _acquire();
                tile->setEmoji(_emojis.at(i));
                _shown.insert(i, tile);
            }
            const int row = i / columns;
            const int column = i % columns;
            // Positions and the side are rounded separately, so gaps may differ by a pixel while
            // the cells stay in line.
            const int x = qRound(column * pitch);
            const int side = qRound(cell);
            // In right-to-left layouts column 0 sits at the right edge; y is the row's place in
            // the content minus the scroll.
            tile->setGeometry(rtl ? width - x - side : x, qRound(_top() + row * pitch) - scroll,
                              side, side);
            tile->show();
        }
    }

    AnimatedEmojiTile* _acquire() {
        // The most recently released spare is reused first; new tiles are children of the viewport
        // so they are clipped to it.
        if (!_spare.isEmpty()) return _spare.takeLast();
        return new AnimatedEmojiTile(
            [this](const QString& emoji) {
                if (_onSelect) _onSelect(emoji);
            },
            viewport());
    }
    void _release(AnimatedEmojiTile* tile) {
        // Hiding and clearing the emoji also stops a tile's animations before it goes into the
        // pool.
        tile->hide();
        tile->setEmoji(QString());
        _spare.append(tile);
    }

    std::function<void(const QString&)> _onSelect;
    std::optional<QString> _title;
    QStringList _emojis;
    // Emoji index to the tile placed for it; holds only the rows near the view.
    QHash<int, AnimatedEmojiTile*> _shown;
    // Hidden tiles waiting for reuse; they are deleted only with the grid.
    QList<AnimatedEmojiTile*> _spare;
};

// One category tab: its icon, marked in the accent colour with a bar under it while selected.
class CategoryTab : public QAbstractButton {
  public:
    // The category is kept by reference, so the EmojiCategory passed in must outlive the tab; the
    // panel passes entries of EmojiCatalog::categories().
    CategoryTab(const EmojiCategory& category, QWidget* parent)
        : QAbstractButton(parent), _category(category) {
        setObjectName(QStringLiteral("emoji_tab_") + category.id.toString());
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // Tabs expand across the row, so each takes an equal share.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return QSize(36, 40); }

  protected:
    void enterEvent(QEnterEvent*) override {
        _hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        _hovered = false;
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Checked takes the accent, otherwise hovered takes the primary text colour, otherwise
        // muted.
        const QColor color = isChecked() ? DunapColors::accent()
                             : _hovered  ? DunapColors::textPrimary()
                                         : DunapColors::textMuted();
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(DunapColors::accent());
            // A 24 × 3 bar centred on the tab's bottom edge.
            p.drawRoundedRect(QRectF(width() / 2.0 - 12, height() - 3, 24, 3), 1.5, 1.5);
        }
        p.save();
        // Only icons flagged iconMirrored are flipped, and only in right-to-left layouts.
        if (_category.iconMirrored && layoutDirection() == Qt::RightToLeft) {
            p.translate(width(), 0);
            p.scale(-1, 1);
        }
        p.setFont(DunapFonts::icons(20));
        p.setPen(color);
        // The icon is centred in the area above the 3 px bar.
        p.drawText(QRect(0, 0, width(), height() - 3), Qt::AlignCenter,
                   DunapFonts::glyph(_category.icon));
        p.restore();
    }

  private:
    const EmojiCategory& _category;
    bool _hovered = false;
};

}  // namespace

// _resultsGrid starts null and is set once the results grid is built, before refresh runs.
EmojiPickerSheet::EmojiPickerSheet(const AppLocalizations& l10n, OnSelected onSelected,
                                   QWidget* parent)
    : QWidget(parent),
      _l10n(l10n),
      _onSelected(std::move(onSelected)),
      _searchController(new QLineEdit(this)),
      _clear(new DunapHoverIconButton(DunapFonts::Icon::close, QString(), this, 26, 16)),
      _body(new QStackedWidget(this)),
      _tabs(new QButtonGroup(this)),
      _pages(new QStackedWidget(this)),
      _results(new QWidget(this)),
      _noResults(new DunapLabel(this)),
      _resultsGrid(nullptr) {
    setObjectName(QStringLiteral("emoji_picker_sheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The search field: magnifier at its start, clear button at its end while there is a query.
    auto* searchBox = new QFrame(this);
    searchBox->setObjectName(QStringLiteral("emoji_search_box"));
    searchBox->setStyleSheet(
        QStringLiteral(
            "#emoji_search_box { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(DunapColors::card().name(), QStringLiteral("rgba(255,255,255,24)")));
    auto* searchRow = new QHBoxLayout(searchBox);
    setStartEndMargins(searchBox, searchRow, 10, 2, 4, 2);
    searchRow->setSpacing(6);
    auto* magnifier = new DunapLabel(DunapFonts::glyph(searchGlyph), searchBox);
    magnifier->setFont(DunapFonts::icons(18));
    magnifier->setStyleSheet(QStringLiteral("color: %1;").arg(DunapColors::textMuted().name()));
    _searchController->setObjectName(QStringLiteral("emoji_search_field"));
    _searchController->setFrame(false);
    _searchController->setFont(DunapFonts::text(14));
    _searchController->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; color: %1; "
                       "min-height: 32px; }")
            .arg(DunapColors::textPrimary().name()));
    // The field and the clear button are moved into the search box so its style and row lay them
    // out.
    _searchController->setParent(searchBox);
    _clear->setObjectName(QStringLiteral("emoji_search_clear"));
    _clear->setParent(searchBox);
    _clear->hide();
    searchRow->addWidget(magnifier);
    searchRow->addWidget(_searchController, 1);
    searchRow->addWidget(_clear);
    column->addWidget(searchBox);
    // Each edit runs _onQueryChanged, which switches between tabs and results.
    connect(_searchController, &QLineEdit::textChanged, this, &EmojiPickerSheet::_onQueryChanged);
    // Clearing emits textChanged with an empty text, which hides the button and brings the tabs
    // back.
    connect(_clear, &QAbstractButton::clicked, this, [this] { _searchController->clear(); });

    // The tabs and their pages.
    auto* tabsPage = new QWidget(_body);
    auto* tabsColumn = new QVBoxLayout(tabsPage);
    tabsColumn->setContentsMargins(0, 0, 0, 0);
    tabsColumn->setSpacing(6);
    auto* tabRow = new QHBoxLayout;
    tabRow->setSpacing(0);
    _tabs->setExclusive(true);
    int index = 0;
    // One tab and one grid per category, at the same index in _tabs' ids and in _pages; refresh
    // and setCurrentTab rely on this pairing.
    for (const EmojiCategory& category : EmojiCatalog::categories()) {
        auto* tab = new CategoryTab(category, tabsPage);
        _tabs->addButton(tab, index);
        tabRow->addWidget(tab, 1);
        // Grids start empty; refresh gives them their titles and emojis.
        auto* grid = new EmojiGrid([this](const QString& emoji) { _handleSelect(emoji); }, _pages);
        grid->setObjectName(QStringLiteral("emoji_grid_") + category.id.toString());
        _pages->addWidget(grid);
        ++index;
    }
    _tabs->button(0)->setChecked(true);
    // Tab ids equal page indexes, so a click shows its category's grid.
    connect(_tabs, &QButtonGroup::idClicked, _pages, &QStackedWidget::setCurrentIndex);
    auto* divider = new QFrame(tabsPage);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,20);"));
    tabsColumn->addLayout(tabRow);
    tabsColumn->addWidget(divider);
    tabsColumn->addWidget(_pages, 1);
    // The tabs page is page 0 of _body and the results page 1; _showResults switches between these
    // indexes.
    _body->addWidget(tabsPage);

    // The results in place of the tabs while there is a query.
    auto* resultsColumn = new QVBoxLayout(_results);
    resultsColumn->setContentsMargins(0, 0, 0, 0);
    resultsColumn->setSpacing(6);
    auto* resultsDivider = new QFrame(_results);
    resultsDivider->setFixedHeight(1);
    resultsDivider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,20);"));
    _noResults->setObjectName(QStringLiteral("emoji_no_results"));
    _noResults->setAlignment(Qt::AlignCenter);
    _noResults->setFont(DunapFonts::text(14));
    _noResults->setStyleSheet(QStringLiteral("color: %1;").arg(DunapColors::textMuted().name()));
    _noResults->setParent(_results);
    auto* resultsGrid =
        new EmojiGrid([this](const QString& emoji) { _handleSelect(emoji); }, _results);
    resultsGrid->setObjectName(QStringLiteral("emoji_results_grid"));
    _resultsGrid = resultsGrid;
    resultsColumn->addWidget(resultsDivider);
    resultsColumn->addWidget(_noResults, 1);
    // The label and the grid both stretch; _showResults shows only one of them at a time.
    resultsColumn->addWidget(resultsGrid, 1);
    _body->addWidget(_results);
    column->addWidget(_body, 1);

    setFixedHeight(panelHeight);
    // A language change reruns refresh, which renews texts, tooltips, titles and lists.
    connect(&_l10n, &AppLocalizations::changed, this, &EmojiPickerSheet::refresh);
    refresh();
}

DunapBottomSheet* EmojiPickerSheet::open(QWidget* anchor, const AppLocalizations& l10n,
                                         OnSelected onSelected) {
    auto* sheet = new DunapBottomSheet(anchor);
    sheet->setObjectName(QStringLiteral("emoji_picker_bottom_sheet"));
    // The sheet as a whole is the panel's height: its handle and margins come off the panel.
    const int chrome = sheet->sheet()->sizeHint().height() + sheet->contentLayout()->spacing();
    auto* panel = new EmojiPickerSheet(l10n, std::move(onSelected), sheet->sheet());
    panel->setFixedHeight(qMax(200, panelHeight - chrome));
    sheet->contentLayout()->addWidget(panel);
    // The guard lets a late closeRequested do nothing once the sheet is gone; the sheet as
    // receiver also ends the connection with it.
    QPointer<DunapBottomSheet> guard(sheet);
    connect(panel, &EmojiPickerSheet::closeRequested, sheet, [guard] {
        if (guard) guard->dismiss();
    });
    sheet->open();
    // Focus goes to the search field after opening, so typing starts a search at once.
    panel->_searchController->setFocus(Qt::PopupFocusReason);
    return sheet;
}

QFont EmojiPickerSheet::emojiFont() {
    // One emoji font alone, without falling back per character: a joiner or variation selector
    // taken from another font (the Persian interface font has its own joiner) splits a sequence
    // into separate pictures. The interface font stays behind when no emoji font is installed.
    QFont font;
    font.setPixelSize(25);
    // The first installed family in this order wins.
    for (const QString& family :
         {QStringLiteral("Segoe UI Emoji"), QStringLiteral("Apple Color Emoji"),
          QString::fromLatin1(DunapFonts::emojiFamily)}) {
        if (!QFontDatabase::hasFamily(family)) continue;
        font.setFamily(family);
        // Font merging is turned off so no character of a sequence is drawn from another font.
        font.setStyleStrategy(QFont::NoFontMerging);
        return font;
    }
    // No emoji family is installed: the interface font is used, with merging left on.
    font.setFamily(QString::fromLatin1(DunapFonts::textFamily));
    return font;
}

QStringList EmojiPickerSheet::recentEmojis() {
    return recentList();
}

void EmojiPickerSheet::resetRecentEmojisForTesting() {
    recentList().clear();
}

bool EmojiPickerSheet::isPersian() const {
    return _l10n.languageCode() == QLatin1String("fa");
}

int EmojiPickerSheet::currentTab() const {
    return _pages->currentIndex();
}

void EmojiPickerSheet::setCurrentTab(int index) {
    // setChecked emits no idClicked, so the page is switched here as well.
    if (QAbstractButton* tab = _tabs->button(index)) tab->setChecked(true);
    _pages->setCurrentIndex(index);
}

void EmojiPickerSheet::refresh() {
    const bool fa = isPersian();
    _searchController->setPlaceholderText(fa ? QStringLiteral("جستجوی ایموجی...")
                                             : QStringLiteral("Search emoji..."));
    _noResults->setText(fa ? QStringLiteral("ایموجی پیدا نشد") : QStringLiteral("No emojis found"));
    int index = 0;
    for (const EmojiCategory& category : EmojiCatalog::categories()) {
        // Tooltips and grid titles follow the current language.
        const QString label = (fa ? category.labelFa : category.labelEn).toString();
        _tabs->button(index)->setToolTip(label);
        auto* grid = static_cast<EmojiGrid*>(_pages->widget(index));
        grid->setTitle(label);
        // setEmojis ignores an unchanged list, so a language change keeps each grid's scroll
        // position.
        grid->setEmojis(_emojisForCategory(category));
        ++index;
    }
    // Keeps the clear button and the results view in step with the query, e.g. a language change
    // runs the search again.
    _clear->setVisible(!_query.isEmpty());
    _showResults();
}

QStringList EmojiPickerSheet::_emojisForCategory(const EmojiCategory& category) const {
    QStringList out;
    const QStringList& recent = recentList();
    // The recent emojis lead only the category whose id is "reactions", and only when any exist.
    const bool withRecent = category.id == u"reactions" && !recent.isEmpty();
    if (withRecent) out = recent;
    for (QStringView emoji : category.emojis) {
        // Emojis already among the recent ones are not repeated: recent [A, B] and category [B, C]
        // give [A, B, C]; recent emojis from other categories stay in front as well.
        if (withRecent && recent.contains(emoji)) continue;
        out << emoji.toString();
    }
    return out;
}

void EmojiPickerSheet::_onQueryChanged(const QString& text) {
    _query = text;
    _clear->setVisible(!_query.isEmpty());
    _showResults();
}

void EmojiPickerSheet::_showResults() {
    // An empty query shows the tabs and leaves the results grid as it was.
    if (_query.isEmpty()) {
        _body->setCurrentIndex(0);
        return;
    }
    const QStringList found = EmojiCatalog::search(_query);
    auto* grid = static_cast<EmojiGrid*>(_resultsGrid);
    grid->setEmojis(found);
    // Either the grid or the "no results" label is visible, never both.
    grid->setVisible(!found.isEmpty());
    _noResults->setVisible(found.isEmpty());
    _body->setCurrentIndex(1);
}

void EmojiPickerSheet::_handleSelect(const QString& emoji) {
    QStringList& recent = recentList();
    // Removing first keeps the emoji once; prepending puts it first, and a 25th entry pushes out
    // the oldest.
    recent.removeAll(emoji);
    recent.prepend(emoji);
    while (recent.size() > maxRecent) recent.removeLast();
    // onSelected may delete the panel, so the signal is only emitted if it still exists.
    QPointer<EmojiPickerSheet> self(this);
    if (_onSelected) _onSelected(emoji);
    if (self) emit closeRequested();
}

#include "emoji_picker_sheet.moc"
