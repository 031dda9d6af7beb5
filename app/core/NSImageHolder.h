// Keeps an image that a colour-scheme change replaces in place: views hold the holder, not the image.
#pragma once

#include <QPixmap>
#include <memory>
#include <mutex>

class NSImageHolder {
public:
    QPixmap m_image() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_image_;
    }
    void setM_image(const QPixmap& image) {
        std::lock_guard<std::mutex> g(m_lock);
        m_image_ = image;
    }

private:
    mutable std::mutex m_lock;
    QPixmap m_image_;
};

using NSImageHolderPtr = std::shared_ptr<NSImageHolder>;
