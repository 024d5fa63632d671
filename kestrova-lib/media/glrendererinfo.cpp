/*
 * Asks for GL_RENDERER once, through a throwaway offscreen surface and context, and keeps the
 * answer. From that name come whether the renderer is software, the window's surface format and
 * whether video colours are converted on the CPU. A failed query is kept as an empty name, which
 * counts as a hardware renderer.
 */
#include "media/glrendererinfo.h"

#include "base/logging.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

QString GlRendererInfo::renderer()
{
    // A static local is initialised only once, even with concurrent callers. Later calls return
    // the first result, even an empty one.
    static const QString name = [] {
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        // Any failure yields an empty name, so isSoftware is false.
        if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
            return QString();
        const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
        const QString result = text ? QString::fromLatin1(text) : QString();
        // Releases the context before the context and the surface go out of scope.
        context.doneCurrent();
        return result;
    }();
    return name;
}

bool GlRendererInfo::isSoftware()
{
    const QString name = renderer().toLower();
    // A substring match on the lowercased name: "llvmpipe (LLVM 15.0.6, 256 bits)" counts as
    // software.
    return name.contains(QLatin1String("llvmpipe")) || name.contains(QLatin1String("softpipe"))
        || name.contains(QLatin1String("swrast")) || name.contains(QLatin1String("software"));
}

QSurfaceFormat GlRendererInfo::withEightBitChannels(QSurfaceFormat format)
{
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    return format;
}

QSurfaceFormat GlRendererInfo::windowFormat()
{
    QSurfaceFormat format = withEightBitChannels(QSurfaceFormat::defaultFormat());
    if (!isSoftware())
        return format;
    // Depth and stencil buffers are dropped only for a software renderer.
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    return format;
}

bool GlRendererInfo::convertVideoOnCpu()
{
    static const bool onCpu = [] {
        const QByteArray choice = qgetenv("KESTROVA_VIDEO_CONVERT");
        // An unset variable or any other value falls through to detection.
        if (choice == "cpu" || choice == "gl")
            return choice == "cpu";
        const bool software = isSoftware();
        // The renderer is logged once, and only when detection decides.
        LOG(INFO) << "OpenGL renderer: " << renderer() << (software ? "; video colours are converted on the CPU" : "");
        return software;
    }();
    return onCpu;
}
