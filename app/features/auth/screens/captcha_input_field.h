#pragma once

#include <QWidget>
#include <optional>

class CaptchaWidget;
class QBoxLayout;
class QLineEdit;
class QToolButton;

// The captcha answer field beside (or, below 380 wide, under) the captcha picture.
class CaptchaInputField : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kRowWidth = 380;

    explicit CaptchaInputField(QWidget* parent = nullptr);

    QLineEdit* answerField() const { return _answer; }
    QString answer() const;
    void setHintText(const QString& hint);
    // The text of both refresh buttons' tooltips.
    void setRefreshTooltip(const QString& tooltip);
    // none before the first captcha arrived.
    void setCaptchaImage(const std::optional<QString>& captchaImage);
    void setLoading(bool loading);
    bool isRowLayout() const { return _row; }
    CaptchaWidget* captchaWidget() const { return _captcha; }

  signals:
    void refreshRequested();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _applyLayout(int width);

    QLineEdit* _answer = nullptr;
    CaptchaWidget* _captcha = nullptr;
    QToolButton* _refreshOnly = nullptr;
    QBoxLayout* _layout = nullptr;
    bool _row = true;
};
