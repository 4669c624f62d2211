#pragma once

#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

class QWidget;

// What Qt shows for a tooltip: one that looks like markup is read as rich text.
QString shownToolTip(const QString& toolTip);

// Shows every tooltip under `root` (widgets' own and item views' rows) as a hover does, laid
// out as on screen, and returns what each showed.
QStringList showAllToolTips(const QWidget* root);

// The labels under `root` (itself included) that are not plain text, and the tooltips and
// item-view tooltips there that Qt would read as markup, each as "object name: text". Empty
// when everything shows as it stands.
QStringList interpretedTexts(const QWidget* root);

// A folder holding a picture and a FIFO that nothing may open: a widget that reads a name as
// markup would load them. A FIFO opened for reading is let through at once (a writer comes
// and goes), so a fault shows as a failed check instead of a hung test.
class OpenProbe {
  public:
    OpenProbe();
    ~OpenProbe();
    OpenProbe(const OpenProbe&) = delete;
    OpenProbe& operator=(const OpenProbe&) = delete;

    QString picturePath() const { return _dir.filePath(QStringLiteral("probe.png")); }
    QString fifoPath() const { return _dir.filePath(QStringLiteral("probe.fifo")); }
    // Whether either was opened since the probe was made.
    bool opened();

    // One probe for the whole test program, so tables can name it.
    static OpenProbe& shared();

  private:
    QTemporaryDir _dir;
    int _watch = -1;
    bool _seen = false;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _fifoOpened{false};
    std::thread _fifoWriter;
};

// The hostile texts every screen that shows outside text is given, as `_data()` rows of one
// QString column "text": markup naming the shared probe's picture and FIFO, formatting, an
// entity, a right-to-left override and a name of 100 000 characters.
void addHostileTextRows();
