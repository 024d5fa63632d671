// A warning about content that stays wrong until someone mends it (a missing or broken
// slide document, a clip this window cannot apply), asked about again on every cycle of
// the playlist: it is written at most once an hour for the same key.
#pragma once

#include <QString>

class HourlyWarning {
public:
    // True when the warning for `key` may be written now, and then counted as written.
    static bool due(const QString& key);
};
