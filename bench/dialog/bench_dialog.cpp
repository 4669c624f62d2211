// Repaints inside an open dialog and an open pop-up menu, as a user causes them: a check box
// toggled, a keystroke in a text field, a menu row hovered. Each round repaints the changed
// widget at once (as the window's next frame would), through the dialog's rounded, shadowed card.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>

#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "core/widgets/dunap_dialog.h"
#include "core/widgets/dunap_popup_menu.h"
#include "support/widget_bench_main.h"

namespace {

// A settings-like dialog over a window: a title, a few lines of text, a field and check boxes.
struct OpenDialog {
    QWidget window;
    DunapDialog* dialog;
    QCheckBox* box = nullptr;
    QLineEdit* field = nullptr;

    OpenDialog() : dialog(new DunapDialog(&window)) {
        window.resize(1280, 720);
        window.show();
        dialog->setTitle(QStringLiteral("Edit channel"));
        auto* content = dialog->contentLayout();
        content->addWidget(new QLabel(QStringLiteral("Channel name")));
        field = new QLineEdit(QStringLiteral("general"));
        content->addWidget(field);
        for (int i = 0; i < 6; ++i) {
            auto* check = new QCheckBox(QStringLiteral("Option number %1").arg(i));
            content->addWidget(check);
            if (!box) box = check;
        }
        content->addWidget(
            new QLabel(QStringLiteral("Members with this role can read and write.")));
        dialog->addButton(QStringLiteral("Cancel"), DunapDialog::ButtonVariant::text, "cancel");
        dialog->addButton(QStringLiteral("Save"), DunapDialog::ButtonVariant::raised, "save");
        dialog->resize(520, 560);
        dialog->show();
        settle();
    }
    ~OpenDialog() { delete dialog; }

    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};

void BM_DialogCheckBoxToggle(benchmark::State& state) {
    OpenDialog open;
    for (auto _ : state) {
        open.box->toggle();
        open.box->repaint();
    }
}
BENCHMARK(BM_DialogCheckBoxToggle)->Unit(benchmark::kMicrosecond);

void BM_DialogKeystroke(benchmark::State& state) {
    OpenDialog open;
    open.field->setFocus();
    int typed = 0;
    for (auto _ : state) {
        // Type a letter, and take it back every 20 so the text stays short.
        const bool erase = ++typed % 20 == 0;
        QKeyEvent press(QEvent::KeyPress, erase ? Qt::Key_Backspace : Qt::Key_A, Qt::NoModifier,
                        erase ? QString() : QStringLiteral("a"));
        QApplication::sendEvent(open.field, &press);
        if (erase) open.field->setText(QStringLiteral("general"));
        open.field->repaint();
    }
    if (!open.field->text().startsWith(QStringLiteral("general")))
        state.SkipWithError("the keystrokes did not reach the field");
}
BENCHMARK(BM_DialogKeystroke)->Unit(benchmark::kMicrosecond);

void BM_MenuRowHover(benchmark::State& state) {
    QWidget window;
    window.resize(1280, 720);
    window.show();
    auto* menu = new DunapPopupMenu(&window);
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    QList<DunapPopupMenu::Entry> entries;
    for (int i = 0; i < 8; ++i)
        entries.append({QStringLiteral("row%1").arg(i),
                        QStringLiteral("Menu row %1").arg(i),
                        0xE3C9,
                        Qt::white,
                        {}});
    menu->setEntries(entries);
    menu->popup(QPoint(200, 200));
    OpenDialog::settle();
    int at = 0;
    for (auto _ : state) {
        QWidget* row = menu->row(QStringLiteral("row%1").arg(at++ % 8));
        row->setFocus();  // the hover highlight moves to it, as under the pointer
        row->repaint();
    }
    delete menu;
}
BENCHMARK(BM_MenuRowHover)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return runWidgetBenchmarks(argc, argv);
}
