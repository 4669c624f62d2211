/*
 * Test helpers that find texts Qt would read as markup, and that raise each tooltip under a widget
 * as a hover would. OpenProbe notices when its picture or FIFO is opened, through two routes: an
 * inotify watch on its folder, and a background thread that keeps trying to open the FIFO for
 * writing. Either route sets opened().
 */
#include "support/plain_text_probe.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>
#include <chrono>

#include "core/widgets/dunap_plain_text.h"

// Text that Qt's markup guess takes as plain is returned unchanged; otherwise it is parsed as HTML
// and flattened, with Qt's paragraph separators turned into newlines, so "<b>x</b>" gives "x".
QString shownToolTip(const QString& toolTip) {
    if (!Qt::mightBeRichText(toolTip)) return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toRawText().replace(QChar::ParagraphSeparator, u'\n');
}

namespace {
bool isToolTipLabel(const QWidget* w) {
    return w->objectName() == QLatin1String("qtooltip_label");
}

// The first visible top-level widget carrying Qt's tooltip label name, or null when no tooltip is
// up.
const QLabel* visibleToolTipLabel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && isToolTipLabel(w)) return qobject_cast<const QLabel*>(w);
    return nullptr;
}

// Saved by showToolTip when it installs withoutRaiseWarning, and restored when it returns.
QtMessageHandler previousHandler = nullptr;

// The offscreen platform says so each time a tooltip comes up.
void withoutRaiseWarning(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text == QLatin1String("This plugin does not support raise()") ||
        text == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    if (previousHandler) previousHandler(type, context, text);
}

QString showToolTip(const QString& text, QWidget* over) {
    // The filter is installed for this one tooltip only and removed below, so other warnings
    // elsewhere still reach the previous handler.
    previousHandler = qInstallMessageHandler(withoutRaiseWarning);
    QToolTip::showText(over->mapToGlobal(QPoint(1, 1)), text, over);
    const QLabel* tip = visibleToolTipLabel();
    QString shown;
    if (tip) {
        (void)tip->sizeHint();  // laid out as shown: a picture it names is loaded here
        // A label set to plain text is read as it stands; any other format goes through
        // shownToolTip, Qt's markup guess.
        shown = tip->textFormat() == Qt::PlainText ? tip->text() : shownToolTip(tip->text());
    }
    QToolTip::hideText();
    qInstallMessageHandler(previousHandler);
    return shown;
}

bool interpreted(const QString& toolTip) {
    return !DunapPlainText::isPlainToolTip(toolTip);
}

// The widget's name, or its class and where it stands.
QString nameOf(const QWidget* w) {
    // E.g. an unnamed QLabel whose nearest named ancestor is "sidebar" gives "QLabel in sidebar:
    // "; a named widget gives only its own name.
    QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                             : w->objectName();
    if (w->objectName().isEmpty())
        for (const QWidget* up = w->parentWidget(); up; up = up->parentWidget())
            if (!up->objectName().isEmpty()) {
                name += QStringLiteral(" in ") + up->objectName();
                break;
            }
    return name + QStringLiteral(": ");
}
}  // namespace

QStringList interpretedTexts(const QWidget* root) {
    QStringList found;
    QList<const QWidget*> widgets{root};
    for (const QWidget* w : root->findChildren<QWidget*>()) widgets << w;
    for (const QWidget* w : widgets) {
        if (isToolTipLabel(w)) continue;  // Qt's own, holding what it was given
        // Every label, not only those that hold markup now: the next text may.
        if (const auto* label = qobject_cast<const QLabel*>(w);
            label && label->textFormat() != Qt::PlainText)
            found << nameOf(w) + label->text().left(200);
        if (interpreted(w->toolTip()))
            found << nameOf(w) + QStringLiteral("tooltip ") + w->toolTip().left(200);
        if (const auto* view = qobject_cast<const QAbstractItemView*>(w); view && view->model()) {
            const QAbstractItemModel* model = view->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                const QString tip = model->index(row, 0).data(Qt::ToolTipRole).toString();
                if (interpreted(tip))
                    found << nameOf(w) + QStringLiteral("item tooltip ") + tip.left(200);
            }
        }
    }
    return found;
}

QStringList showAllToolTips(const QWidget* root) {
    QStringList shown;
    // Showing a tooltip may rebuild what is under it: only the widgets still there are asked.
    QList<QPointer<QWidget>> widgets{const_cast<QWidget*>(root)};
    for (QWidget* w : root->findChildren<QWidget*>()) widgets << w;
    for (const QPointer<QWidget>& w : widgets) {
        if (!w || !w->isVisible() || isToolTipLabel(w)) continue;
        // Empty tooltips are not raised, so each entry of the result is one non-empty tooltip: a
        // widget's own first, then its rows'.
        if (!w->toolTip().isEmpty()) shown << showToolTip(w->toolTip(), w);
        if (const auto* view = qobject_cast<const QAbstractItemView*>(w); view && view->model()) {
            const QAbstractItemModel* model = view->model();
            for (int row = 0; row < model->rowCount(); ++row)
                if (const QString tip = model->index(row, 0).data(Qt::ToolTipRole).toString();
                    !tip.isEmpty())
                    shown << showToolTip(tip, view->viewport());
        }
    }
    return shown;
}

OpenProbe& OpenProbe::shared() {
    // Made on first use and destroyed at program exit, which stops and joins its writer thread.
    static OpenProbe probe;
    return probe;
}

void addHostileTextRows() {
    QTest::addColumn<QString>("text");
    // The rows name the shared probe's paths, so a test can later ask that same probe whether
    // anything opened them.
    const OpenProbe& probe = OpenProbe::shared();
    QTest::newRow("picture markup") << QStringLiteral("<img src=\"%1\">").arg(probe.picturePath());
    QTest::newRow("FIFO markup") << QStringLiteral("<img src=\"%1\"> x").arg(probe.fifoPath());
    QTest::newRow("formatting") << QStringLiteral("<b>x</b>");
    QTest::newRow("entity") << QStringLiteral("&lt;");
    QTest::newRow("right-to-left override") << QStringLiteral("abc\u202Egpj.exe");
    QTest::newRow("100 000 characters") << QString(100000, u'w');
}

OpenProbe::OpenProbe() {
    // A real 4x4 picture, so markup naming it has a file to load.
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    picture.save(picturePath());
    ::mkfifo(QFile::encodeName(fifoPath()).constData(), 0600);
    // Non-blocking, so opened() can drain pending events without waiting. The watch is added only
    // after both files exist, so making them is not counted. If init fails, _watch stays negative
    // and only the FIFO writer can report an open.
    _watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_watch >= 0)
        ::inotify_add_watch(_watch, QFile::encodeName(_dir.path()).constData(),
                            IN_OPEN | IN_ACCESS);
    // A writer that succeeds only while a reader holds the FIFO open (or waits in open()).
    _fifoWriter = std::thread([this, fifo = QFile::encodeName(fifoPath())] {
        while (!_stop) {
            // With O_NONBLOCK, opening a FIFO for writing fails while no reader has it open, so
            // success means something opened it to read. Closing at once gives that reader end of
            // file.
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                _fifoOpened = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

OpenProbe::~OpenProbe() {
    // Set before the join, so the writer's loop ends within one sleep.
    _stop = true;
    _fifoWriter.join();
    if (_watch >= 0) ::close(_watch);
}

bool OpenProbe::opened() {
    alignas(inotify_event) char buffer[4096];
    while (_watch >= 0 && ::read(_watch, buffer, sizeof buffer) > 0) _seen = true;
    return _seen || _fifoOpened;
}
