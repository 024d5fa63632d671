// Whether the web engine's sandbox can start here. Its renderers run in user, pid and
// network namespaces of their own, made without privileges; where the system refuses those
// (kernel.unprivileged_userns_clone=0, user.max_user_namespaces=0, a service's
// RestrictNamespaces=) the web engine would abort at its first page and take the viewer
// with it, for ever.
#pragma once

#include <QString>

namespace websandbox {

// Empty when the sandbox can start or is off already (QTWEBENGINE_DISABLE_SANDBOX,
// --no-sandbox in QTWEBENGINE_CHROMIUM_FLAGS); else what refuses it. Forks a child that
// tries the namespaces (it calls only unshare and _exit, so other threads do not matter).
QString problem();

// Called before the web engine starts: when the sandbox cannot start, one ERROR naming why
// and the settings that decide it, and the web engine runs without it, so pages and edge
// apps still play.
void startWithoutSandboxIfRefused();

} // namespace websandbox
