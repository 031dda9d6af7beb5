// Plain descriptions of what a model object wants shown: an image, an alert. The views turn them into
// widgets.
#pragma once

#include "app/model/ModelServices.h"

#include <QImage>
#include <QString>
#include <QStringList>

// An image handed out by a record: either one of the hub's images (by role, resolved to a name for the
// current colour scheme) or a contact's own photo.
struct ImageRef {
    ModelImage role = ModelImage::None;
    QString name;  // the hub's image name for role, empty for a photo or none
    QImage photo;

    static ImageRef ofRole(ModelImage r) { return ImageRef{r, ModelServices::instance().imageName(r), {}}; }
    static ImageRef ofPhoto(const QImage& img) { return ImageRef{ModelImage::None, {}, img}; }
    bool isNull() const { return role == ModelImage::None && photo.isNull(); }
};

// An alert a record asks a view to show; the view calls back the record with the tag and the return code
// (1000 for the first button).
struct AlertSpec {
    int tag = 0;
    QString message;
    QStringList buttons;
    bool hasCustomObject = false;  // the record itself is the alert's custom object
};
