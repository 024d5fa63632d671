// Whether a host name or address stays on this device: localhost, 127.0.0.0/8 or ::1.
#pragma once
#include <QString>
bool isLoopbackHost(const QString& host);
