/*
 * Shows one file attachment as a card: a coloured kind tile, the cut name, the size, and a round
 * download button that a spinner replaces while a save runs. A click starts a download that the
 * user sees; the first show schedules a check that may start a silent automatic one. Both go
 * through _downloadFile, which guards against running twice and resets the button when the save
 * ends or throws. _runDownload shares two process-wide tables with every other card: the saves
 * running per file id, and the ids already saved or opened. Cards for the same file wait on each
 * other's saves instead of saving a copy.
 */
#include "features/chat/screens/chat_file_attachment_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/localization/app_localizations.h"
#include "core/services/media_download_service.h"
#include "core/services/url_launcher.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async_event.h"
#include "core/utils/file_helper.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/dunap_spinner.h"
#include "features/chat/screens/attachment_icons.h"
#include "features/chat/screens/chat_ui_helpers.h"
#include "features/settings/state/settings_provider.h"

namespace {
// True only for a valid URL whose scheme is exactly http or https; anything else is never handed
// to the URL launcher.
bool isWebAddress(const QUrl& url) {
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}
}  // namespace

// Worked example: with a base hint of 118 and a 250-pixel name, the width becomes 118 + 250 + 2 =
// 370, which the cap cuts to 320. The wider of the name and the size text decides.
QSize ChatFileAttachmentCard::sizeHint() const {
    // The texts give way to the room there is (they are cut), so the layout counts them as
    // nothing; their own width comes in here.
    QSize size = QWidget::sizeHint();
    const int texts =
        qMax(_name->fontMetrics().horizontalAdvance(_attachment.fileName),
             _sizeText->fontMetrics().horizontalAdvance(FileHelper::formatBytes(_attachment.size)));
    size.setWidth(qMin(maximumWidth(), size.width() + texts + 2));
    return size;
}

// A function-local static, so the set outlives every card and lasts until the program exits. A
// card rebuilt for a file that is already in it starts in the downloaded state.
QSet<QString>& ChatFileAttachmentCard::autoDownloadedIds() {
    static QSet<QString> ids;
    return ids;
}

// An id stays here only while its save runs. The scope guard in _runDownload removes it and then
// sets the event, which wakes the waiters.
QHash<QString, std::shared_ptr<AsyncEvent>>& ChatFileAttachmentCard::_savesUnderWay() {
    static QHash<QString, std::shared_ptr<AsyncEvent>> saves;
    return saves;
}

ChatFileAttachmentCard::ChatFileAttachmentCard(ChatAttachmentDto attachment,
                                               std::shared_ptr<AttachmentServices> services,
                                               QWidget* parent)
    : QWidget(parent), _attachment(std::move(attachment)), _services(std::move(services)) {
    setObjectName(QStringLiteral("message_attachment"));
    // The same 320 that sizeHint caps at.
    setMaximumWidth(320);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("file_card"));
    card->setStyleSheet(QStringLiteral("QFrame#file_card { background: %1; border: 1px solid %2;"
                                       " border-radius: 10px; }")
                            .arg(DunapStyleSheet::css(DunapColors::card()),
                                 DunapStyleSheet::css(DunapColors::hairline())));
    outer->addWidget(card);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(0);

    const QColor accent = ChatUiHelpers::getFileAccentColor(_attachment.fileName);
    QColor tint = accent;
    // The tile's background is the accent colour at 15% opacity, under a glyph in the full colour.
    tint.setAlphaF(0.15);
    auto* tile =
        new DunapLabel(DunapFonts::glyph(ChatUiHelpers::getFileIcon(_attachment.fileName)), card);
    tile->setObjectName(QStringLiteral("file_icon"));
    tile->setFont(DunapFonts::icons(22));
    tile->setFixedSize(42, 42);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; border: none; }")
            .arg(DunapStyleSheet::css(accent), DunapStyleSheet::css(tint)));
    row->addWidget(tile);
    row->addSpacing(12);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Cut with an ellipsis to the room the card has, however narrow the message.
    auto* name = new DunapElidedLabel(card);
    name->setObjectName(QStringLiteral("file_name"));
    name->setFont(DunapFonts::text(13, QFont::DemiBold));
    name->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                            .arg(DunapStyleSheet::css(DunapColors::textPrimary())));
    name->setOutsideText(_attachment.fileName);
    // Kept so sizeHint can measure the texts with their own fonts.
    _name = name;
    texts->addWidget(name);
    auto* size = new DunapElidedLabel(FileHelper::formatBytes(_attachment.size), card);
    size->setObjectName(QStringLiteral("file_size"));
    size->setFont(DunapFonts::text(11.5));
    size->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                            .arg(DunapStyleSheet::css(DunapColors::textMuted())));
    _sizeText = size;
    texts->addWidget(size);
    row->addLayout(texts, 1);
    row->addSpacing(8);

    auto* holder = new QFrame(card);
    holder->setObjectName(QStringLiteral("file_download_ring"));
    // The button fills the 36×36 ring, and the 18-pixel spinner is placed at (9, 9), which is (36
    // − 18) / 2, so it sits centred in the same spot.
    holder->setFixedSize(36, 36);
    _button = new DunapHoverIconButton(AttachmentIcons::download, QString(), holder, 36, 18);
    _button->setObjectName(QStringLiteral("file_download"));
    // A user click is not silent. The returned task is dropped, so the coroutine runs on by
    // itself.
    connect(_button, &QAbstractButton::clicked, this, [this] { _downloadFile(false); });
    _spinner = new DunapSpinner(18, 2, holder);
    _spinner->setColor(DunapColors::accent());
    _spinner->move(9, 9);
    row->addWidget(holder);

    // The file was saved earlier by this or another card, so the card starts with the check mark.
    // showEvent then skips the automatic check.
    if (autoDownloadedIds().contains(_attachment.fileId)) _isDownloaded = true;
    _refreshButton();
}

QWidget* ChatFileAttachmentCard::downloadButton() const {
    return _button;
}

void ChatFileAttachmentCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The check is scheduled at most once per card. If that first check bails out, for instance
    // because the setting was off, later shows do not try again.
    if (_isDownloaded || _autoCheckScheduled) return;
    _autoCheckScheduled = true;
    // Right after the first frame in which the card is shown.
    QTimer::singleShot(0, this, [this] { _checkAndTriggerAutoDownload(); });
}

void ChatFileAttachmentCard::_checkAndTriggerAutoDownload() {
    // The card may have been hidden again before the zero timer fired. Without settings there is
    // never an automatic download.
    if (!isVisible() || !_services->settings) return;
    if (!_services->settings->shouldAutoDownload(_attachment.kind)) return;
    // The announced size is known first: a large file is left to the user's click.
    if (_attachment.size < 0 || _attachment.size > MediaDownloadService::maxAutomaticBytes) return;
    // Checked again because a click or another card may have saved the file since the card was
    // shown.
    if (autoDownloadedIds().contains(_attachment.fileId) || _isDownloading || _isDownloaded) return;
    _downloadFile(true);
}

QCoro::Task<void> ChatFileAttachmentCard::_downloadFile(bool silent) {
    // A second call while one runs does nothing, so the button and timer paths cannot overlap on
    // one card.
    if (_isDownloading) co_return;
    // The card can be destroyed while the download is awaited. Members are touched only while self
    // is still alive, on both the normal and the exception path.
    QPointer<ChatFileAttachmentCard> self(this);
    _isDownloading = true;
    _refreshButton();
    try {
        co_await _runDownload(silent);
    } catch (...) {
        if (self) {
            _isDownloading = false;
            _refreshButton();
            emit downloadFinished();
        }
        // The state is reset and downloadFinished is emitted before the exception goes on to the
        // caller.
        throw;
    }
    if (!self) co_return;
    _isDownloading = false;
    _refreshButton();
    emit downloadFinished();
}

QCoro::Task<void> ChatFileAttachmentCard::_runDownload(bool silent) {
    QPointer<ChatFileAttachmentCard> self(this);
    // Copied before the first suspension, so they stay usable even if the card is destroyed
    // meanwhile.
    auto services = _services;
    const QString fileId = _attachment.fileId;
    // The same file being saved already: wait for that save, and make another only when it
    // did not succeed.
    while (!fileId.isEmpty()) {
        const std::shared_ptr<AsyncEvent> running = _savesUnderWay().value(fileId);
        if (!running) break;
        co_await *running;
        if (autoDownloadedIds().contains(fileId)) {
            if (self) _isDownloaded = true;
            co_return;
        }
        if (!self) co_return;
    }
    std::shared_ptr<AsyncEvent> done;
    if (!fileId.isEmpty()) {
        done = std::make_shared<AsyncEvent>();
        _savesUnderWay().insert(fileId, done);
    }
    // The guard runs on every exit, whether co_return or exception. It removes the entry only if
    // it is still this save's, then wakes the waiters.
    const auto finished = qScopeGuard([fileId, done] {
        if (!done) return;
        if (_savesUnderWay().value(fileId) == done) _savesUnderWay().remove(fileId);
        done->set();
    });
    if (!fileId.isEmpty() && services->download) {
        // The last argument is !silent, so automatic saves pass false and a click passes true.
        const bool saved = co_await services->download(this, fileId, _attachment.fileName, !silent);
        if (saved) {
            // The id is inserted before the guard sets the event, so every waiter that wakes
            // already sees the success and returns.
            autoDownloadedIds().insert(fileId);
            if (self) _isDownloaded = true;
            co_return;
        }
    }
    // An automatic download never opens another program; only the user's own tap falls back
    // to the browser, and only for web addresses.
    if (silent || fileId.isEmpty()) co_return;
    // A missing or empty URL, or no launcher, ends the click with nothing opened.
    const std::optional<QString> url = co_await services->resolveUrl(fileId);
    if (!url || url->isEmpty() || !services->urlLauncher) co_return;
    // Strict parsing. An invalid result fails isWebAddress and is not launched.
    const QUrl parsed(*url, QUrl::StrictMode);
    if (!isWebAddress(parsed) || !services->urlLauncher->canLaunch(parsed)) co_return;
    services->urlLauncher->launch(parsed);
    // Opening the file in the browser counts as done: the card shows the check mark and other
    // cards for the same id stop waiting and return.
    autoDownloadedIds().insert(fileId);
    if (self) _isDownloaded = true;
}

// Redraws everything from the two flags, so it can be called after any change in either. It is
// called at construction and on each start and end of a download.
void ChatFileAttachmentCard::_refreshButton() {
    _spinner->setVisible(_isDownloading);
    _button->setVisible(!_isDownloading);
    _button->setEnabled(!_isDownloading);
    const AppLocalizations* l10n = _services->localizations;
    const QString key =
        _isDownloaded ? QStringLiteral("chat.downloaded") : QStringLiteral("chat.tapToDownload");
    // Without localizations the raw key is shown as the tooltip.
    _button->setToolTip(l10n ? l10n->t(key) : key);
    _spinner->setToolTip(_button->toolTip());
    _button->setGlyph(_isDownloaded ? AttachmentIcons::checkCircle : AttachmentIcons::download);
    const QColor normal = _isDownloaded ? DunapColors::success() : DunapColors::textSecondary();
    _button->setColors(normal, _isDownloaded ? normal.lighter(115) : DunapColors::textPrimary());
    QColor border = _isDownloaded ? DunapColors::success() : DunapColors::hairline();
    // Once downloaded, the ring border is the success colour at 60% opacity; otherwise it is the
    // plain hairline colour.
    if (_isDownloaded) border.setAlphaF(0.6);
    _button->parentWidget()->setStyleSheet(
        QStringLiteral("QFrame#file_download_ring { border: 1px solid %1; border-radius: 18px; }")
            .arg(DunapStyleSheet::css(border)));
}
