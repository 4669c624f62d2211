/*
 * Recovers the text a widget paints, in on-screen left-to-right order, and looks for names shown
 * out of their reading order. lines() renders the widget onto a RecordingDevice whose engine draws
 * nothing but stores each text item as a Run. The runs are merged into baselines, right-to-left
 * runs are turned round grapheme by grapheme, and direction controls are removed. misordered()
 * then scans each line for the name's characters in another order than visualOf() gives.
 */
#include "support/drawn_text.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {

// Matches Unicode's bidirectional controls: the directional marks, the embeddings and overrides
// (U+202A–U+202E) and the isolates (U+2066–U+2069). None of them has a visible glyph.
bool invisibleControl(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x200E || u == 0x200F || u == 0x061C || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

QString withoutControls(QString text) {
    text.removeIf(invisibleControl);
    return text;
}

// Reverses grapheme clusters, not code units, so an emoji or a letter with combining marks stays
// whole; "abc" yields boundaries 1, 2 and 3 and becomes "cba".
QString graphemesTurnedRound(const QString& text) {
    QStringList pieces;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    for (qsizetype to = finder.toNextBoundary(); to > 0; to = finder.toNextBoundary()) {
        pieces.prepend(text.mid(from, to - from));
        from = to;
    }
    return pieces.join(QString());
}

struct Run {
    QPointF at;
    qreal width = 0;
    QString text;
    bool rightToLeft = false;
};

// Keeps the text runs a painter hands over and draws nothing.
class RecordingEngine : public QPaintEngine {
  public:
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState& state) override {
        // Only the transform is tracked, so that drawTextItem can map the painter's coordinates
        // into the widget's.
        if (state.state() & QPaintEngine::DirtyTransform) _transform = state.transform();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    }
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        const QPointF at = _transform.map(p);
        // The width is scaled by the horizontal scale factor; when m11 is 0, as in a 90-degree
        // rotation, it is taken unscaled.
        const qreal scale = _transform.m11() != 0 ? std::abs(_transform.m11()) : 1;
        runs << Run{at, item.width() * scale, item.text(),
                    bool(item.renderFlags() & QTextItem::RightToLeft)};
    }
    QList<Run> runs;

  private:
    QTransform _transform;
};

class RecordingDevice : public QPaintDevice {
  public:
    explicit RecordingDevice(QSize size) : _size(size) {}
    QPaintEngine* paintEngine() const override { return &_engine; }
    QList<Run>& runs() { return _engine.runs; }

  protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth:
                return _size.width();
            case PdmHeight:
                return _size.height();
            case PdmWidthMM:
                // Derived from the fixed 96 DPI below: 400 pixels × 254 / 960 gives 105 mm after
                // integer division.
                return _size.width() * 254 / 960;
            case PdmHeightMM:
                return _size.height() * 254 / 960;
            case PdmNumColors:
                return 0x7fffffff;
            case PdmDepth:
                return 32;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

  private:
    QSize _size;
    // mutable because the const paintEngine() must hand out the engine that records the runs.
    mutable RecordingEngine _engine;
};

}  // namespace

namespace DrawnText {

QList<Line> lines(QWidget* widget) {
    RecordingDevice device(widget->size().expandedTo(QSize(1, 1)));
    {
        // A painter on the screen takes the widget's direction; one on another device would
        // find each text's own.
        QPainter painter(&device);
        painter.setLayoutDirection(widget->layoutDirection());
        // Empty render flags leave out both the window background and the children, so only the
        // widget's own painting is recorded.
        widget->render(&painter, QPoint(), QRegion(), QWidget::RenderFlags());
    }
    QList<Run> runs = device.runs();
    // Runs are ordered by baseline rounded to whole pixels, then by x; stable_sort keeps paint
    // order for ties.
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        if (qRound(a.at.y()) != qRound(b.at.y())) return qRound(a.at.y()) < qRound(b.at.y());
        return a.at.x() < b.at.x();
    });
    QList<Line> out;
    for (const Run& run : std::as_const(runs)) {
        const QString piece =
            withoutControls(run.rightToLeft ? graphemesTurnedRound(run.text) : run.text);
        // A run starts a new Line only when its rounded baseline differs from the last one, and
        // left is that run's x because the runs are sorted by x.
        if (out.isEmpty() || qRound(out.last().baseline) != qRound(run.at.y()))
            out << Line{run.at.y(), run.at.x(), run.at.x() + run.width, QString()};
        Line& line = out.last();
        line.visual += piece;
        line.right = std::max(line.right, run.at.x() + run.width);
    }
    return out;
}

QString visualOf(const QString& text) {
    const QString plain = withoutControls(text);
    return plain.isRightToLeft() ? graphemesTurnedRound(plain) : plain;
}

QString misordered(const QList<Line>& lines, const QString& name) {
    const QString expected = visualOf(name);
    // A name of fewer than two code units, after controls are removed, cannot stand in a wrong
    // order.
    if (expected.size() < 2) return {};
    QString sortedName = expected;
    std::sort(sortedName.begin(), sortedName.end());
    for (const Line& line : lines) {
        const QString& v = line.visual;
        // Stretches that overlap a correct showing are its neighbours, not a fault.
        QList<bool> inOrder(v.size(), false);
        // Marks every position covered by a correct showing, including overlapping showings, since
        // the search restarts one past each match.
        for (qsizetype at = v.indexOf(expected); at >= 0; at = v.indexOf(expected, at + 1))
            for (qsizetype i = at; i < at + expected.size(); ++i) inOrder[i] = true;
        for (qsizetype at = 0; at + expected.size() <= v.size(); ++at) {
            const QString window = v.mid(at, expected.size());
            if (window == expected) continue;
            bool overlaps = false;
            for (qsizetype i = at; i < at + expected.size() && !overlaps; ++i)
                overlaps = inOrder[i];
            if (overlaps) continue;
            QString sortedWindow = window;
            std::sort(sortedWindow.begin(), sortedWindow.end());
            // Sorted code units compare the characters regardless of order. For example, the name
            // "ab!" in the line "x !ab" gives the window "!ab", which differs from "ab!" but sorts
            // to the same "!ab", so it is reported.
            if (sortedWindow == sortedName)
                return QStringLiteral("\"%1\" stands as \"%2\" from left to right, not \"%3\"")
                    .arg(name, window, expected);
        }
    }
    return {};
}

}  // namespace DrawnText
