// Whether a URL's host names this machine's loopback interface.
#pragma once
#include <QString>
bool isLoopbackHost(const QString& host);
