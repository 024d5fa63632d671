// The runtime script's text, byte for byte.
#include "edge-apps/kestrovajsgenerator.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// The expected tail of every script. The fetch URL takes the app id and edge port passed to
// jsString, here "12345" and 8080. The closing "}};" ends both the function and the kestrova
// object, and its spacing and line breaks are compared exactly.
const char kFunction[] = ", signalReadyForRendering: function() {\n"
                         "        const url = 'http://127.0.0.1:8080/edge/ready/12345';\n"
                         "        fetch(url, {\n"
                         "            method: 'POST'\n"
                         "        }).then(response => {\n"
                         "            if (!response.ok) throw new Error('Failed signaling readiness');\n"
                         "            console.log('App ready for rendering signal sent.');\n"
                         "        }).catch(error => {\n"
                         "            console.error('Error signaling readiness:', error);\n"
                         "        });\n"
                         "    }};";

TEST(KestrovaJSGenerator, TextForFixedInputs)
{
    // The keys are given out of order, but the expected text lists hardware, hostname and tags, so
    // the metadata is written sorted by key, four-space indented, with a trailing newline.
    const QJsonObject metadata{{"hostname", "lobby"}, {"hardware", "Raspberry Pi 4"}, {"tags", QJsonArray{"a", "b"}}};
    // Each case pairs a settings map with the exact JSON text it must turn into inside the script.
    const struct {
        const char* name;
        QMap<QString, QString> settings;
        QByteArray settingsText;
    } cases[] = {
        {"no settings", {}, "{\n}\n"},
        {"sorted by key, empty values kept", {{"b", "2"}, {"a", "1"}, {"c", ""}},
         "{\n    \"a\": \"1\",\n    \"b\": \"2\",\n    \"c\": \"\"\n}\n"},
        {"JSON escapes only", {{"q", "he said \"hi\"\n\\ ü"}}, "{\n    \"q\": \"he said \\\"hi\\\"\\n\\\\ ü\"\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The parts follow each other with no other separator: the metadata JSON, ", settings: ",
        // the settings JSON, the proxy URL built from the first port, then kFunction. In the third
        // case, quote, newline and backslash are escaped while "ü" stays as is.
        const QByteArray expected = "var kestrova = { metadata: {\n"
                                    "    \"hardware\": \"Raspberry Pi 4\",\n"
                                    "    \"hostname\": \"lobby\",\n"
                                    "    \"tags\": [\n"
                                    "        \"a\",\n"
                                    "        \"b\"\n"
                                    "    ]\n"
                                    "}\n"
                                    ", settings: "
            + c.settingsText + ", cors_proxy_url: 'http://127.0.0.1:3030'" + kFunction;
        // The arguments are the app id, metadata, settings, CORS proxy port (3030) and edge server
        // port (8080).
        const QString script = KestrovaJSGenerator().jsString(QStringLiteral("12345"), metadata, c.settings, 3030, 8080);
        EXPECT_EQ(script.toUtf8(), expected);
        // A second generator with the same inputs must give the same text, so no per-instance or
        // per-call value enters it.
        EXPECT_EQ(KestrovaJSGenerator().jsString(QStringLiteral("12345"), metadata, c.settings, 3030, 8080), script)
            << "nothing in the text varies between requests";
    }
}

TEST(KestrovaJSGenerator, EmptyMetadataAndOtherPorts)
{
    // Empty metadata and empty settings both print as "{\n}\n". Ports at both ends of the valid
    // range appear as given, each in its own place: the proxy URL takes the first, the ready URL
    // the second.
    const QString script = KestrovaJSGenerator().jsString(QStringLiteral("18446744073709551615"), {}, {}, 1, 65535);
    EXPECT_TRUE(script.startsWith(QStringLiteral("var kestrova = { metadata: {\n}\n, settings: {\n}\n, cors_proxy_url: "
                                                 "'http://127.0.0.1:1', signalReadyForRendering: function() {\n")));
    EXPECT_TRUE(script.contains(QStringLiteral("'http://127.0.0.1:65535/edge/ready/18446744073709551615';\n")));
    EXPECT_TRUE(script.endsWith(QStringLiteral("\n    }};")));
}

} // namespace
