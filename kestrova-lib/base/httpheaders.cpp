/*
 * Header checks: a value passes without CR, LF or NUL; a header also needs a non-empty name.
 */
#include "base/httpheaders.h"

bool isSafeHeaderValue(const QByteArray& value)
{
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

bool isSafeHeader(const QByteArray& name, const QByteArray& value)
{
    return !name.isEmpty() && isSafeHeaderValue(name) && isSafeHeaderValue(value);
}
