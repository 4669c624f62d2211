#pragma once

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "features/chat/data/link_preview_dto.h"
#include "features/chat/screens/attachment_services.h"

class QLabel;

// The preview card of one web link of a message text: site, title, description and picture
// as the back-end describes the page. Every answer, a failed one too, is kept for the run.
class LinkPreviewEmbed : public QWidget {
    Q_OBJECT
  public:
    LinkPreviewEmbed(QString url, std::shared_ptr<AttachmentServices> services,
                     QWidget* parent = nullptr);

    // Links (trimmed) to their preview, or to none when the lookup failed or found nothing.
    static QHash<QString, std::optional<LinkPreviewDto>>& cache();

    QString url() const { return _url; }
    void setUrl(const QString& url);
    const std::optional<LinkPreviewDto>& preview() const { return _preview; }
    bool isLoading() const { return _isLoading; }
    // Whether the card shows anything.
    bool showsCard() const;
    QWidget* content() const { return _card; }

    static constexpr int maxWidth = 500;
    QSize sizeHint() const override;

  signals:
    // The lookup of the current link ended (for tests and the row's layout).
    void resolved();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // A text cut to the card's width: at most `lines` lines, the last with an ellipsis.
    struct FittedText {
        QPointer<QLabel> label;
        QString text;
        int lines = 1;
        int inset = 0;  // what stands beside it on its line
    };
    int _textWidth() const;
    void _fitToWidth();
    QCoro::Task<void> _resolvePreview();
    void _launchUrl();
    void _build();
    void _setHovered(bool hovered);
    void _applyHover();
    void _applyDirection();
    QCoro::Task<void> _loadPicture(QLabel* target, QString url, int size, bool isIcon);

    QString _url;
    std::shared_ptr<AttachmentServices> _services;
    std::optional<LinkPreviewDto> _preview;
    bool _isLoading = false;
    bool _isHovered = false;
    std::optional<QString> _resolvedUrl;
    QWidget* _card = nullptr;
    QLabel* _title = nullptr;
    QWidget* _accentBar = nullptr;
    QList<FittedText> _texts;
    QPointer<QLabel> _picture;
    QImage _pictureImage;
    int _fittedWidth = -1;
};
