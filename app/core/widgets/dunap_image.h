#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/widgets/image_services.h"

class DunapSpinner;

// A stored picture (server icon, image attachment), always covering its box: a placeholder
// while the address is resolved or the picture downloaded, an error view when there is
// nothing to show or the download failed (after one forced re-resolution).
class DunapImage : public QWidget {
    Q_OBJECT
  public:
    enum class View { placeholder, picture, error };

    explicit DunapImage(QWidget* parent = nullptr,
                        ImageServices services = ImageServices::defaults());

    // Inputs; `url` wins over `fileId` when both are given. A change resolves again with a
    // retry of its own.
    void setSource(const std::optional<QString>& fileId,
                   const std::optional<QString>& url = std::nullopt);
    // Fixed box; an absent size lets the layout decide.
    void setBoxSize(std::optional<qreal> width, std::optional<qreal> height);
    void setBorderRadius(std::optional<qreal> radius);
    // Custom views (owned by this widget from now on); null restores the default.
    void setPlaceholder(QWidget* placeholder);
    void setErrorView(QWidget* errorView);

    // State, for the screens' tests.
    View view() const;
    std::optional<QString> resolvedUrl() const { return _resolvedUrl; }
    std::optional<QString> cacheKey() const { return _cacheKey; }
    bool isLoading() const { return _isLoading; }
    bool hasRetried() const { return _hasRetried; }
    // Whether the error view is the "download failed" one (else "nothing to show").
    bool downloadFailed() const { return _downloadFailed; }

    // The loaded picture's own size; empty while there is none.
    QSize pictureSize() const { return _picture.size(); }

    QSize sizeHint() const override;

  signals:
    // A picture was loaded (its size may differ from the last one's).
    void pictureLoaded();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QCoro::Task<void> _resolve(bool forceRefresh = false);
    QCoro::Task<void> _loadPicture();
    void _retryOnError();
    void _refreshViews();
    QPainterPath _clipPath() const;

    ImageServices _services;
    std::optional<QString> _fileId;
    std::optional<QString> _url;
    std::optional<qreal> _width;
    std::optional<qreal> _height;
    std::optional<qreal> _borderRadius;
    QPointer<QWidget> _placeholder;
    QPointer<QWidget> _errorView;
    DunapSpinner* _spinner;

    std::optional<QString> _resolvedUrl;
    std::optional<QString> _cacheKey;
    bool _isLoading = false;
    bool _hasRetried = false;
    bool _downloading = false;
    bool _downloadFailed = false;
    QImage _picture;
    QImage _shown;  // _picture at the size it is painted, made once per picture and size
    quint64 _generation = 0;
};
