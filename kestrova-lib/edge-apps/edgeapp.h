// One edge app while it is served: its id, how many surfaces serve it, where its files
// are, its settings and what the server added for it.
#pragma once

#include "base/httpheaders.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

struct EdgeApp {
    // Random decimal id in the app's URLs, drawn when the entry is first served.
    QString id;
    // serveApp calls not yet balanced by stopServingApp.
    int serveCount = 0;
    // Name the app requests -> name of the stored file in the assets folder; empty for
    // remote apps.
    QMap<QString, QString> fileTree;
    QJsonObject settings;
    // Settings the server adds to the runtime script (Power BI tokens).
    QMap<QString, QString> injectedSettings;
    // Settings withheld from the runtime script.
    QSet<QString> hiddenSettingKeys;
    // Headers the web view must send for the app: those of the latest serve's settings,
    // then the token of the latest token flow.
    HttpHeaders httpHeaders;
    // Whether the last header is a fetched token, which the next token replaces.
    bool headersEndWithToken = false;
    // True: show the app once its page has loaded; false: wait for its ready signal.
    bool readyToRender = false;
};
