// Which OpenGL renderer draws the viewer's window, asked once of a context on the same
// display. A software renderer (Mesa's llvmpipe or softpipe, on a device without a usable
// GPU driver or in a virtual machine) pays for every full-screen pass with CPU time.
#pragma once

#include <QString>
#include <QSurfaceFormat>

class GlRendererInfo {
public:
    // GL_RENDERER of a context on the default display; empty when none could be made.
    // Asked on the GUI thread at the first call, then remembered.
    static QString renderer();
    static bool isSoftware();

    // The format with 8 bits per colour channel. Left to itself, EGL may choose a 16-bit
    // RGB565 surface (Mesa's llvmpipe under a Wayland compositor does): colours a few
    // levels off, gradients in bands. The viewer makes it the default before the web
    // engine's shared context exists, so every context agrees on it.
    static QSurfaceFormat withEightBitChannels(QSurfaceFormat format);

    // The window's format: the default with 8 bits per colour channel, and on a software
    // renderer no depth or stencil buffer. Mesa's llvmpipe then draws a picture or video
    // frame shown at its own size as a plain copy; the scene graph needs neither buffer
    // for the viewer's scenes (a clip under a turn other than a quarter turn is then not
    // applied). Set before the window is made.
    static QSurfaceFormat windowFormat();

    // Whether video colours are converted on the CPU: on a software renderer, unless
    // KESTROVA_VIDEO_CONVERT says "gl" (or "cpu" to force it on any renderer).
    static bool convertVideoOnCpu();
};
