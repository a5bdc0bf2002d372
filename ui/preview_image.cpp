#include "ui/preview_image.h"

#include <QPainter>
#include <cstddef>

#include "album/picture/picture.h"

namespace zenfo::ui {

PreviewImage::PreviewImage(QWidget* parent) : QWidget(parent) {}

void PreviewImage::SetPhoto(const LoadedPhoto* photo) {
    photo_ = photo;
    shown_ = nullptr;
    picture_ = QImage();
}

QSize PreviewImage::DeviceSize() const {
    return (QSizeF(size()) * devicePixelRatioF()).toSize();
}

QImage PreviewImage::Picture() {
    const RgbRaster* preview = photo_ != nullptr ? photo_->Preview() : nullptr;
    const QSize device = DeviceSize();
    if (preview == nullptr || preview->Width <= 0 || preview->Height <= 0 ||
        preview->Pixels.size() < static_cast<std::size_t>(preview->Width) *
                                     static_cast<std::size_t>(preview->Height) * 3 ||
        device.isEmpty()) {
        shown_ = nullptr;
        picture_ = QImage();
        return picture_;
    }
    // Converted once per photo, not at every painting. The run drew the picture at the area's
    // size; only a screen changed since (another pixel ratio) has it scaled here.
    if (preview != shown_ || picture_.size() != device) {
        // The image only borrows the picture's pixels; the conversion makes the copy kept.
        const QImage image(preview->Pixels.data(), preview->Width, preview->Height,
                           preview->Width * 3, QImage::Format_RGB888);
        picture_ = (image.size() == device
                        ? image
                        : image.scaled(device, Qt::IgnoreAspectRatio, Qt::FastTransformation))
                       .convertToFormat(QImage::Format_RGB32);
        picture_.setDevicePixelRatio(devicePixelRatioF());
        shown_ = preview;
    }
    return picture_;
}

void PreviewImage::paintEvent(QPaintEvent*) {
    const QImage picture = Picture();
    if (picture.isNull()) return;
    QPainter painter(this);
    painter.drawImage(rect(), picture);
}

}  // namespace zenfo::ui
