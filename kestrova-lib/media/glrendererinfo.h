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

    // The window's format: the default, and on a software renderer no depth or stencil
    // buffer. Mesa's llvmpipe then draws a picture or video frame shown at its own size
    // as a plain copy; the scene graph needs neither buffer for the viewer's scenes (a
    // clip under a turn other than a quarter turn is then not applied). Set before the
    // window is made.
    static QSurfaceFormat windowFormat();

    // Whether video colours are converted on the CPU: on a software renderer, unless
    // KESTROVA_VIDEO_CONVERT says "gl" (or "cpu" to force it on any renderer).
    static bool convertVideoOnCpu();
};
