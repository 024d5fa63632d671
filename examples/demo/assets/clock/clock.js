// A clock for the screen it runs on. kestrova.js (loaded before this file) gives the
// device metadata and this app's settings; without it (opened from disk) the clock still
// runs with its defaults.
(function () {
    "use strict";

    var runtime = typeof kestrova === "undefined" ? { metadata: {}, settings: {} } : kestrova;
    var metadata = runtime.metadata || {};
    var settings = runtime.settings || {};

    function text(id, value) {
        document.getElementById(id).textContent = value || "";
    }

    // Settings arrive as strings; anything missing keeps the page's own default.
    if (settings.title)
        text("title", settings.title);
    if (settings.accent_color)
        document.querySelector("main").style.setProperty("--accent", settings.accent_color);
    var showSeconds = settings.show_seconds === "1";

    text("screen", metadata.screen_name || metadata.hostname || metadata.device_name);
    text("location", metadata.location);
    text("tags", (metadata.tags || []).join(" · "));

    function two(n) {
        return (n < 10 ? "0" : "") + n;
    }

    function tick() {
        var now = new Date();
        var time = two(now.getHours()) + ":" + two(now.getMinutes());
        if (showSeconds)
            time += ":" + two(now.getSeconds());
        text("time", time);
        text("date", now.toLocaleDateString(undefined, { weekday: "long", day: "numeric", month: "long", year: "numeric" }));
        // Wake up just after the next second starts.
        setTimeout(tick, 1000 - now.getMilliseconds() + 5);
    }

    tick();

    // Tell the viewer the clock is filled in; it waits for this when the slide asks for it
    // (the setting kestrova_render_notification = "1"). The viewer holds the page hidden
    // until then, and a hidden page gets no animation frames: waiting for one would wait
    // for ever.
    if (runtime.signalReadyForRendering)
        runtime.signalReadyForRendering();
})();
