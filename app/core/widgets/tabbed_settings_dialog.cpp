/*
 * Builds and drives a settings dialog with two alternative frames around one shared stack of
 * pages. buildFrame creates both frames: the wide one with a side column of tab rows, and the
 * compact one with a row of chips. Each frame gets an empty content slot. applyLayout moves the
 * single scroll area holding the pages into the slot for the host window's width and shows only
 * that frame. selectTab stores the index, runs the subclass's refresh, then queues a scroll of the
 * chip row to the selected chip. The host window's resizes reach applyLayout through the event
 * filter installed at the end of buildFrame.
 */
#include "core/widgets/tabbed_settings_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/widgets/dialog_parts.h"
#include "core/widgets/settings_tab_button.h"
#include "core/widgets/start_end_margins.h"

namespace {
// Pages stacked one over the other whose height for a width is the shown page's alone: the
// stock stack answers the tallest page's, and the scroll area around it then scrolls a short
// page through empty room.
class ShownPageStack : public QStackedWidget {
  public:
    // Asks the shown page for its height at this width. A page without height-for-width gives its
    // size hint's height, and an empty stack keeps the stock answer.
    int heightForWidth(int width) const override {
        const QWidget* page = currentWidget();
        if (!page) return QStackedWidget::heightForWidth(width);
        return page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    }
};
}  // namespace

TabbedSettingsDialog::TabbedSettingsDialog(QWidget* parent) : DunapDialog(parent) {
    // No margins or spacing, so the one visible frame fills the dialog's frame edge to edge.
    frame()->layout()->setContentsMargins(0, 0, 0, 0);
    frame()->layout()->setSpacing(0);
}

QWidget* TabbedSettingsDialog::tabContent(int index) const {
    // Any index out of range, negative included, gives null.
    return index >= 0 && index < _tabs.size() ? _tabs[index] : nullptr;
}

void TabbedSettingsDialog::selectTab(int index) {
    // Stored unchecked; showSelectedPage turns an out-of-range index into an empty box.
    _selectedTab = index;
    // refresh is pure virtual, so the subclass decides how the new selection is shown; the queued
    // chip reveal runs after it.
    refresh();
    _revealSelectedChip();
}

void TabbedSettingsDialog::buildFrame(const Chrome& chrome, const QList<Tab>& tabs,
                                      QList<QWidget*> pages) {
    using DialogParts::divider;
    _prefix = chrome.prefix;
    const auto name = [&](const char* part) {
        return chrome.prefix + QLatin1Char('_') + QLatin1String(part);
    };
    // A page's stack index is its position in this list; tabContent, showSelectedPage and the
    // stack all use it as the tab index.
    _tabs = std::move(pages);
    _pages = new ShownPageStack;
    _pages->setObjectName(name("pages"));
    for (QWidget* tab : std::as_const(_tabs)) _pages->addWidget(tab);
    _scroll = new QScrollArea;
    _scroll->setObjectName(name("content"));
    // Resizable, so the stack takes the viewport's width and its heightForWidth sets how far the
    // content scrolls.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(_pages);
    // Both the scroll area and the stack, matched by its object name, get a transparent
    // background.
    _scroll->setStyleSheet(
        QStringLiteral("QScrollArea, #%1 { background: transparent; }").arg(_pages->objectName()));

    const auto tabButton = [&](const Tab& tab, SettingsTabButton::Style style, const char* kind,
                               QWidget* parent) {
        auto* button = new SettingsTabButton(tab.index, tab.glyph, style, parent);
        // With prefix "settings", a chip for tab 2 is named "settings_chip_2".
        if (chrome.namedTabButtons)
            button->setObjectName(
                QStringLiteral("%1_%2_%3").arg(chrome.prefix, QLatin1String(kind)).arg(tab.index));
        // Copied out, because the Tab is held only by reference for the length of this call.
        const int index = tab.index;
        connect(button, &QAbstractButton::clicked, this, [this, index] { selectTab(index); });
        return button;
    };
    const auto closeButton = [&](QWidget* parent) {
        QPushButton* button = DialogParts::closeButton(chrome.closeButtonName, parent);
        // Both frames' close buttons reject the dialog.
        connect(button, &QPushButton::clicked, this, &QDialog::reject);
        return button;
    };

    // Wide: the side column, then the selected tab's title over its content.
    _wideChrome = new QWidget(frame());
    _wideChrome->setObjectName(name("wide_layout"));
    auto* wideRow = new QHBoxLayout(_wideChrome);
    wideRow->setContentsMargins(0, 0, 0, 0);
    wideRow->setSpacing(0);
    _sideColumn = new QWidget(_wideChrome);
    _sideColumn->setObjectName(name("side_column"));
    // A fixed 180 wide; styleSideColumn rounds its outer corners.
    _sideColumn->setFixedWidth(180);
    _sideColumn->setAttribute(Qt::WA_StyledBackground);
    auto* side = new QVBoxLayout(_sideColumn);
    side->setContentsMargins(12, 20, 12, 14);
    side->setSpacing(4);
    _sideTitle = chrome.title(Title::side, name("side_title"), _sideColumn);
    side->addWidget(_sideTitle);
    side->addSpacing(10);
    for (const Tab& tab : tabs) {
        _tabRows << tabButton(tab, SettingsTabButton::Style::row, "tab", _sideColumn);
        side->addWidget(_tabRows.last());
    }
    side->addStretch(1);
    _footerButtons << chrome.footerButton(_sideColumn);
    // AlignLeading keeps the footer button on the start side in either reading direction.
    side->addWidget(_footerButtons.last(), 0, Qt::AlignLeading);
    wideRow->addWidget(_sideColumn);

    auto* main = new QWidget(_wideChrome);
    auto* mainColumn = new QVBoxLayout(main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(0);
    auto* header = new QHBoxLayout;
    // 20 on the start side before the title, 12 on the end side after the close button, flipped in
    // right to left.
    setStartEndMargins(main, header, 20, 14, 12, 12);
    _headerTitle = chrome.title(Title::header, name("header_title"), main);
    header->addWidget(_headerTitle, 1);
    header->addWidget(closeButton(main));
    mainColumn->addLayout(header);
    mainColumn->addWidget(divider(main));
    // Left empty: applyLayout puts the shared scroll area here while the wide frame is shown.
    _contentSlotWide = new QWidget(main);
    (new QVBoxLayout(_contentSlotWide))->setContentsMargins(0, 0, 0, 0);
    mainColumn->addWidget(_contentSlotWide, 1);
    wideRow->addWidget(main, 1);

    // Compact: a header, a scrolling row of chips, the content, the footer action.
    _compactChrome = new QWidget(frame());
    _compactChrome->setObjectName(name("compact_layout"));
    auto* compactColumn = new QVBoxLayout(_compactChrome);
    compactColumn->setContentsMargins(0, 0, 0, 0);
    compactColumn->setSpacing(0);
    auto* compactHeader = new QHBoxLayout;
    setStartEndMargins(_compactChrome, compactHeader, 18, 14, 12, 8);
    _compactTitle = chrome.title(Title::compact, name("compact_title"), _compactChrome);
    compactHeader->addWidget(_compactTitle, 1);
    compactHeader->addWidget(closeButton(_compactChrome));
    compactColumn->addLayout(compactHeader);
    // Kept in a member so _revealSelectedChip can scroll it.
    auto* chipScroll = _chipScroll = new QScrollArea(_compactChrome);
    chipScroll->setObjectName(name("chip_row"));
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    chipScroll->setWidgetResizable(true);
    // Fixed height from the chrome, 50 unless the subclass sets another.
    chipScroll->setFixedHeight(chrome.chipRowHeight);
    chipScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* chips = new QWidget;
    chips->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(chrome.chipRowMargins);
    chipRow->setSpacing(8);
    for (const Tab& tab : tabs) {
        _tabChips << tabButton(tab, SettingsTabButton::Style::chip, "chip", chips);
        chipRow->addWidget(_tabChips.last());
    }
    // The stretch packs the chips at the start when they all fit.
    chipRow->addStretch(1);
    chipScroll->setWidget(chips);
    compactColumn->addWidget(chipScroll);
    compactColumn->addWidget(divider(_compactChrome));
    _contentSlotCompact = new QWidget(_compactChrome);
    (new QVBoxLayout(_contentSlotCompact))->setContentsMargins(0, 0, 0, 0);
    compactColumn->addWidget(_contentSlotCompact, 1);
    // Each frame asks the factory for its own button, so _footerButtons holds two: the wide one
    // first, then the compact one.
    _footerButtons << chrome.footerButton(_compactChrome);
    if (chrome.paddedCompactFooter) {
        compactColumn->addWidget(divider(_compactChrome));
        auto* bottom = new QHBoxLayout;
        bottom->setContentsMargins(12, 8, 12, 10);
        bottom->addWidget(_footerButtons.last());
        bottom->addStretch(1);
        compactColumn->addLayout(bottom);
    } else {
        compactColumn->addWidget(_footerButtons.last());
    }

    frame()->layout()->addWidget(_wideChrome);
    frame()->layout()->addWidget(_compactChrome);
    // Only with a parent: its window's resizes then reach eventFilter. Without one, applyLayout
    // sizes for a 1024 × 720 window.
    if (QWidget* host = parentWidget()) host->window()->installEventFilter(this);
}

void TabbedSettingsDialog::styleSideColumn(bool rtl) {
    // In right to left the column stands on the right, so its right-hand corners are rounded
    // instead of its left-hand ones.
    const QString sheet =
        QStringLiteral(
            "#%1 { background: %2; "
            "border-top-%3-radius: 16px; "
            "border-bottom-%3-radius: 16px; }")
            .arg(_sideColumn->objectName(), DunapStyleSheet::css(DunapColors::surface()),
                 rtl ? QStringLiteral("right") : QStringLiteral("left"));
    // Dialogs refresh on every holder change; setting the same sheet again would polish the
    // whole column again each time.
    if (_sideColumn->styleSheet() != sheet) _sideColumn->setStyleSheet(sheet);
}

void TabbedSettingsDialog::applyLayout() {
    QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    // 1024 × 720 is used when there is no host window.
    const QSize window = host ? host->size() : QSize(1024, 720);
    const bool wide = window.width() >= wideLayoutWidth;
    // Only on the first call or when the width crosses 600: the one scroll area moves into the
    // shown frame's slot.
    if (!_layoutApplied || wide != _wide) {
        _wide = wide;
        _layoutApplied = true;
        QWidget* slot = wide ? _contentSlotWide : _contentSlotCompact;
        slot->layout()->addWidget(_scroll);
        _wideChrome->setVisible(wide);
        _compactChrome->setVisible(!wide);
    }
    QSize size;
    // A 1000 × 700 host gives 720 × 560; a compact 500 × 800 host gives 476 × min(720, 752) = 476
    // × 720.
    if (wide)
        size = QSize(std::min(720, window.width() - 48), std::min(560, window.height() - 48));
    else
        size =
            QSize(window.width() - 24, std::min(int(window.height() * 0.9), window.height() - 48));
    const QSize before = frame()->size();
    // Never below 200 × 200: a 200 × 200 host would give 176 × 152, raised to 200 × 200.
    frame()->setFixedSize(size.expandedTo(QSize(200, 200)));
    if (isVisible()) centreOnParent();
    // A changed compact frame changes the chip row's width, which can push the selected chip out
    // of view.
    if (!wide && frame()->size() != before) _revealSelectedChip();
}

void TabbedSettingsDialog::showSelectedPage() {
    // Every tab's page is resized here, not only the newly selected one, so a page left behind
    // drops back to Ignored.
    const bool known = _selectedTab >= 0 && _selectedTab < _tabs.size();
    // Only the page shown counts for the content's size: a wide page elsewhere must not push
    // the compact layout's content out of view.
    for (int i = 0; i < _tabs.size(); ++i)
        _tabs[i]->setSizePolicy(i == _selectedTab ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                i == _selectedTab ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    if (known) _pages->setCurrentIndex(_selectedTab);
    // An unknown tab hides the stack, leaving the content empty.
    _pages->setVisible(known);
}

void TabbedSettingsDialog::refreshTabButtons(const std::function<QString(int)>& title) {
    // The side rows and the chips stay in step, both marked from the same _selectedTab.
    for (const auto& list : {_tabRows, _tabChips}) {
        for (SettingsTabButton* button : list) {
            button->setText(title(button->index()));
            button->setSelected(button->index() == _selectedTab);
            // A new title changes the button's size hint, so its layout is asked to recompute.
            button->updateGeometry();
        }
    }
}

void TabbedSettingsDialog::_revealSelectedChip() {
    // Queued so it runs after pending events, once refresh has done its work and the new sizes are
    // in place.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // By the time this runs, the dialog may have switched to the wide layout or the row
            // may not exist yet.
            if (_wide || !_chipScroll) return;
            // Forces the chips into their current positions before they are measured.
            if (QLayout* row = _chipScroll->widget()->layout()) row->activate();
            for (SettingsTabButton* chip : std::as_const(_tabChips)) {
                if (chip->index() != _selectedTab) continue;
                // By hand: QScrollArea::ensureWidgetVisible does not mirror its scroll
                // bar in right-to-left, where the row starts scrolled to its right end.
                QWidget* viewport = _chipScroll->viewport();
                const int margin = 12;
                // Example: viewport 300 wide and a chip from 280 to 340. 340 exceeds 288, so shift
                // = −52. Left to right adds 52 to the bar; right to left adds −52.
                const int left = chip->mapTo(viewport, QPoint(0, 0)).x();
                const int right = left + chip->width();
                int shift = 0;  // how far the chips must move to the right
                if (left < margin)
                    shift = margin - left;
                else if (right > viewport->width() - margin)
                    shift = viewport->width() - margin - right;
                QScrollBar* bar = _chipScroll->horizontalScrollBar();
                bar->setValue(bar->value() + (chip->isRightToLeft() ? shift : -shift));
            }
        },
        Qt::QueuedConnection);
}

bool TabbedSettingsDialog::eventFilter(QObject* watched, QEvent* event) {
    // Only resizes of the host window count; every event is still passed on.
    if (event->type() == QEvent::Resize && parentWidget() && watched == parentWidget()->window())
        applyLayout();
    return DunapDialog::eventFilter(watched, event);
}
