#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// What a person would see wrong in a screen as it is laid out now, the same checks for every
// rendering the tests save:
// - a one-line label whose text does not fit and was not shortened with an ellipsis ("…"), or
//   a wrapping label shorter than its text;
// - a button narrower than its text;
// - two widgets of one layout on top of each other;
// - a widget of a layout that reaches outside its parent, so it is cut off;
// - a name from outside (support/outside_names.h, and those a test adds with WatchedNames)
//   drawn out of its reading order: its characters together on a line, but a mark, an emoji
//   or a word at another place than the name's own direction puts it (support/drawn_text.h).
// Each fault is one line naming the widget (object name, else class, and its parent's).
namespace RenderingCheck {

QStringList faults(QWidget* root);

// faults() as one text for a failure message, empty when there is none.
QString report(QWidget* root);

// Saves a picture of `widget` as `path` (a PNG, for a person to look at), then fails the test
// with the faults found in it; the picture is kept either way.
void saveChecked(QWidget* widget, const QString& path);

// A fault a screen is known to have, not fixed yet: while one lives, the checks of
// saveChecked() expect a fault containing `fault` (an expected failure, listed as such) and
// fail once it is gone, so the mark goes when the screen is mended.
// Names a test's data holds besides the shared table, watched by the checks while it lives.
class WatchedNames {
  public:
    explicit WatchedNames(QStringList names);
    ~WatchedNames();
    WatchedNames(const WatchedNames&) = delete;
    WatchedNames& operator=(const WatchedNames&) = delete;
};

class KnownFault {
  public:
    KnownFault(QString fault, QString reason);
    ~KnownFault();
    KnownFault(const KnownFault&) = delete;
    KnownFault& operator=(const KnownFault&) = delete;
};

}  // namespace RenderingCheck

// In a test function (or a helper returning void): fails it with every fault found.
#define DUNAP_VERIFY_RENDERING(widget)                                      \
    do {                                                                    \
        const QString renderingFaults_ = RenderingCheck::report(widget);    \
        QVERIFY2(renderingFaults_.isEmpty(), qPrintable(renderingFaults_)); \
    } while (false)
