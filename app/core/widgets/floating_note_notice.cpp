/*
 * Passes service notices to DunapFloatingNote over the given view's window, mapping error to error
 * and any other kind to info. Without a view, nothing is shown.
 */
#include "core/widgets/floating_note_notice.h"

#include "core/widgets/dunap_floating_note.h"

void FloatingNoteNotice::show(QWidget* context, const QString& text, Kind kind,
                              std::chrono::milliseconds duration) {
    if (!context) return;
    DunapFloatingNote::show(
        context, text, duration,
        kind == Kind::error ? DunapFloatingNote::Kind::error : DunapFloatingNote::Kind::info);
}
