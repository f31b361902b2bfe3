/*
 * Shared fixture for the viewer tests. Lister builds a shown top-level > frame > viewport chain
 * that each form is embedded in. ViewerTest resets the master settings and the error box before
 * every test, writes solid-colour pictures into a temporary folder and opens a TfmPixmereMain on
 * them. press delivers a key synchronously and then drains the event queue. PostedKeys is an event
 * filter that records the key presses the form passes on to the host.
 */
#pragma once
// The host shape the viewer tests build the form in, and small input helpers.
#include "plugin/ModuleState.h"
#include "settings/SetupData.h"
#include "viewer/MainForm.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using viewer::TfmPixmereMain;

// A stand-alone Lister: top-level window > frame > viewport.
struct Lister {
    std::unique_ptr<QWidget> top;
    QWidget* viewport = nullptr;
    Lister()
    {
        top = std::make_unique<QWidget>();
        top->resize(800, 600);
        auto* l = new QVBoxLayout(top.get());
        auto* frame = new QWidget(top.get());
        l->addWidget(frame);
        auto* fl = new QVBoxLayout(frame);
        viewport = new QWidget(frame);
        fl->addWidget(viewport);
        top->show();
        // Processing events here lets the layouts give the viewport its real size before any form
        // reads it.
        QApplication::processEvents();
    }
};

class ViewerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Lister lister;

    void SetUp() override
    {
        settings::SetDefaultSetupData(plugin::MasterSetupData());
        // Cleared so that a handler left behind by an earlier test cannot catch this test's
        // errors.
        TfmPixmereMain::SetErrorBox(nullptr);
    }
    std::string image(const QString& name, QColor c = Qt::red, QSize size = {64, 48})
    {
        QImage img(size, QImage::Format_RGB32);
        img.fill(c);
        const QString path = dir.filePath(name);
        // Formats by content: JPEG for .jpg, PNG bytes for every other name.
        const char* format = path.endsWith(".jpg") ? "JPG" : "PNG";
        EXPECT_TRUE(img.save(path, format, 95));
        return path.toStdString();
    }
    std::unique_ptr<TfmPixmereMain> open(const std::string& file, quintptr* result = nullptr)
    {
        quintptr handle = 0;
        // The constructor fills handle in; the tests treat 0 as a refused file and anything else
        // as a loaded one.
        auto form = std::make_unique<TfmPixmereMain>(lister.viewport, file, handle, true, false, false);
        if (result)
            *result = handle;
        // Sized to the viewport and shown, so zoom and layout work on the host's real area.
        form->resize(lister.viewport->size());
        form->show();
        return form;
    }
};

void press(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(target, &e);
    QApplication::processEvents();
}

// Records the keys the viewer posts to the Lister window.
struct PostedKeys : QObject {
    QList<int> keys;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress)
            keys << static_cast<QKeyEvent*>(e)->key();
        // Returning false lets the key go on to the watched widget as well, so recording never
        // changes behaviour.
        return false;
    }
};


} // namespace
