// A hub with real images in a chosen colour scheme and the fake clock, for the controls' tests.
#pragma once

#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/core/TranslationManager.h"
#include "testing/FakeMainLoop.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

class MwTest : public ::testing::Test {
protected:
    MwTest() {
        ImageStore::setFolder(QStringLiteral(QP_SOURCE_DIR "/resources/images"));
        hub.m_loop = &loop;
        hub.m_schemeDark = COLORSCHEME::dark();
        hub.m_schemeLight = COLORSCHEME::light();
        setScheme(0);
        // Texts are checked by their keys, whatever the English wording.
        hub.m_translationManager.reset();
    }
    ~MwTest() override { ImageStore::setFolder(QString()); }

    void setScheme(int scheme) { hub.setScheme(scheme, false); }

    static QColor pixel(QWidget* w, int x, int y) { return w->grab().toImage().pixelColor(x, y); }

    FakeMainLoop loop;
    PhoneEngine hub;
};
