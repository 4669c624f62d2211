#pragma once

#include <QList>
#include <QWidget>
#include <memory>

#include "features/auth/screens/captcha_svg.h"

class DunapSpinner;
class QSvgRenderer;
class QToolButton;

// The captcha picture (140 x 48) and its refresh button. SVG captchas are drawn in two
// layers: the drawing without its text through the SVG renderer, and the characters painted
// by us as the SVG describes them.
class CaptchaWidget : public QWidget {
    Q_OBJECT
  public:
    explicit CaptchaWidget(QWidget* parent = nullptr);
    ~CaptchaWidget() override;

    void setCaptchaImage(const QString& captchaImage);
    void setLoading(bool loading);
    bool isLoading() const { return _loading; }
    // True when the current image could not be turned into a picture.
    bool showsBrokenImage() const { return _broken; }
    const QList<CaptchaSvg::ParsedChar>& parsedChars() const { return _chars; }
    QToolButton* refreshButton() const { return _refresh; }

  signals:
    void refreshRequested();

  private:
    class Picture;
    void _buildContent();

    QString _image;
    bool _loading = false;
    bool _broken = false;
    QImage _raster;
    std::unique_ptr<QSvgRenderer> _svg;
    QList<CaptchaSvg::ParsedChar> _chars;
    Picture* _picture = nullptr;
    QToolButton* _refresh = nullptr;
    DunapSpinner* _spinner = nullptr;
};
