// Build tool: paints the sign-in picture (abstract sound waves over a dark night sky) and
// writes it as a JPEG, so the repository carries no binary artwork.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <cmath>
#include <cstdio>

// Paints in layers, each over the last: sky gradient, glows, stars, waves, then bars. Returns 2 on
// a wrong argument count, 1 when saving fails, and 0 otherwise.
int main(int argc, char** argv) {
    // Set before QGuiApplication exists, so the tool runs with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_login_hero <out.jpg>\n");
        return 2;
    }
    const int w = 680, h = 1120;  // twice the panel, so it stays sharp on dense screens
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(0x0B, 0x14, 0x2B));
    sky.setColorAt(0.6, QColor(0x0E, 0x1F, 0x33));
    sky.setColorAt(1, QColor(0x07, 0x0B, 0x14));
    p.fillRect(image.rect(), sky);

    // Each glow fades from 55% opacity at `c` to transparent at radius `r`. The fill covers the
    // whole image, but only the disc shows, and overlapping glows add up.
    const auto glow = [&](QPointF c, qreal r, QColor color) {
        QRadialGradient g(c, r);
        color.setAlphaF(0.55);
        g.setColorAt(0, color);
        color.setAlphaF(0);
        g.setColorAt(1, color);
        p.fillRect(image.rect(), g);
    };
    glow(QPointF(w * 0.25, h * 0.28), w * 0.55, QColor(0x66, 0xE3, 0xCD));
    glow(QPointF(w * 0.85, h * 0.45), w * 0.5, QColor(0x60, 0xA5, 0xFA));
    glow(QPointF(w * 0.5, h * 0.05), w * 0.4, QColor(0xA7, 0x8B, 0xFA));

    QRandomGenerator random(8);  // fixed seed: the same picture on every build
    for (int i = 0; i < 140; ++i) {
        // Stars keep to the upper 60% of the height. Their alpha runs from 40 to 189 and their
        // radius from 0.6 to just under 2.2.
        const QPointF star(random.bounded(w), random.bounded(h * 0.6));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 40 + random.bounded(150)));
        const qreal r = 0.6 + random.bounded(1.6);
        p.drawEllipse(star, r, r);
    }

    // Sound waves across the middle.
    for (int line = 0; line < 9; ++line) {
        QPainterPath wave;
        // Nine lines start at 582.4 px and step 14 px down. Amplitude shrinks from 70 to 22, and
        // alpha (0.75 to 0.19) and width (3.2 to 1.2) fade with it.
        const qreal base = h * 0.52 + line * 14;
        const qreal amplitude = 70 - line * 6;
        for (int x = 0; x <= w; x += 4) {
            const qreal t = qreal(x) / w;
            // sin(tπ) is zero at both edges, so every wave pinches to its base line at the left
            // and right and swings widest in the middle.
            const qreal envelope = std::sin(t * M_PI);
            const qreal y = base + amplitude * envelope * std::sin(t * 9.0 + line * 0.6);
            if (x == 0) {
                wave.moveTo(x, y);
            } else {
                wave.lineTo(x, y);
            }
        }
        QColor c = line % 2 ? QColor(0x60, 0xA5, 0xFA) : QColor(0x66, 0xE3, 0xCD);
        c.setAlphaF(0.75 - line * 0.07);
        p.setPen(QPen(c, 3.2 - line * 0.25, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(wave);
    }

    // An equaliser of rounded bars near the bottom.
    const int bars = 18;
    for (int i = 0; i < bars; ++i) {
        // Bars are about 23.6 px wide, 35.4 px apart. The eighteen run from 54.4 px to the right
        // edge, with bottoms on 940.8 px and heights from 40 to 150.
        const qreal bw = w / (bars * 1.6);
        const qreal x = w * 0.08 + i * bw * 1.5;
        const qreal bh = 40 + 110 * std::fabs(std::sin(i * 0.7 + 0.4));
        QLinearGradient g(0, h * 0.84 - bh, 0, h * 0.84);
        g.setColorAt(0, QColor(0x66, 0xE3, 0xCD, 200));
        g.setColorAt(1, QColor(0x60, 0xA5, 0xFA, 60));
        QPainterPath bar;
        // A corner radius of half the width turns each bar's ends into semicircles.
        bar.addRoundedRect(QRectF(x, h * 0.84 - bh, bw, bh), bw / 2, bw / 2);
        p.fillPath(bar, g);
    }
    p.end();
    return image.save(QString::fromLocal8Bit(argv[1]), "JPG", 88) ? 0 : 1;
}
