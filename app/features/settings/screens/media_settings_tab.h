/*
 * Declares the media tab and its option tile, a painted button that keeps its mode, symbol,
 * description and an eased selection level, and reports a height that grows with its wrapped
 * description.
 */
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include "core/storage/auto_download_mode.h"

class AppLocalizations;
class QLabel;
class QVariantAnimation;
class SettingsProvider;

// Which attachments load without a click: all, images only, or none.
class MediaSettingsTab : public QWidget {
    Q_OBJECT
  public:
    MediaSettingsTab(AppLocalizations& l10n, SettingsProvider& settings, QWidget* parent = nullptr);

    // One mode's tile: symbol, title, description and radio mark; the selection eases in.
    class OptionTile : public QAbstractButton {
      public:
        OptionTile(AutoDownloadMode mode, char32_t glyph, QWidget* parent);
        AutoDownloadMode mode() const { return _mode; }
        bool isSelected() const { return _selected; }
        void setSelected(bool selected);
        void setDescription(const QString& description);
        QSize sizeHint() const override;
        // Layouts only call heightForWidth when this returns true.
        bool hasHeightForWidth() const override { return true; }
        int heightForWidth(int width) const override;

      protected:
        void paintEvent(QPaintEvent* event) override;

      private:
        AutoDownloadMode _mode;
        // A code point drawn with the icon font.
        char32_t _glyph;
        QString _description;
        bool _selected = false;
        qreal _selection = 0;  // 0 plain .. 1 selected
        // Child of the tile; eases _selection towards the selected state.
        QVariantAnimation* _animation;
    };

    // Returns a copy, in the order the tiles were added: all, images only, disabled.
    QList<OptionTile*> tiles() const { return _tiles; }

  public slots:
    void refresh();

  private:
    AppLocalizations& _l10n;
    SettingsProvider& _settings;
    QLabel* _title;
    QLabel* _description;
    QLabel* _tip;
    QList<OptionTile*> _tiles;
};
