// The run's preview: the loaded photo stretched over the whole area, proportions not kept.
#pragma once

#include <QImage>
#include <QSize>
#include <QWidget>

namespace zenfo {
class LoadedPhoto;
struct RgbRaster;
}  // namespace zenfo

namespace zenfo::ui {

class PreviewImage : public QWidget {
    Q_OBJECT
  public:
    explicit PreviewImage(QWidget* parent);

    // The photo to show from the next painting on; it stays owned by the caller.
    void SetPhoto(const LoadedPhoto* photo);
    // The area in the screen's own pixels: on a 2x screen twice as many each way. The run draws
    // the photo's preview picture at this size.
    QSize DeviceSize() const;
    // What the next painting draws, in device pixels (its devicePixelRatio is the screen's): the
    // photo's preview picture; null while the photo has none (nothing is drawn then).
    QImage Picture();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const LoadedPhoto* photo_ = nullptr;
    const RgbRaster* shown_ = nullptr;  // the preview picture the cached image was made from
    QImage picture_;
};

}  // namespace zenfo::ui
