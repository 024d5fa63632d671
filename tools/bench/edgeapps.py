"""Edge-app figures of kestrova-viewer, run by tools/bench/bench-edge-apps.sh on its own Xvfb.

  memory   PSS of the viewer and its web engine processes over many consecutive edge-app
           builds of two alternating local apps (the demo's clock, served by the viewer):
           after warm-up, at the end and the growth between
  ready    time from an edge-app build's preparation to its surface being ready, for the
           clock shown once loaded, and for the clock held back until it says it is ready
           (it does so at once, from its first script run)
Prints figures only.
"""
import argparse
import os
import re
import shutil

import benchlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLOCK = os.path.join(ROOT, "examples", "demo", "assets", "clock")
FILE_TREE = '{ "index.html": "clock/index.html", "clock.css": "clock/clock.css", "clock.js": "clock/clock.js" }'
# Name on the server -> what the figures call it, and the asset's settings.
APPS = {
    "clock-shown": ("edge app shown once loaded", '{ "title": "Bench", "show_seconds": "1" }'),
    "clock-waits": ("edge app waiting for its ready notification",
                    '{ "title": "Bench", "show_seconds": "1", "kestrova_render_notification": "1" }'),
}


def write_edge_content(root, seconds, always):
    shutil.copytree(CLOCK, os.path.join(root, "assets", "clock"), dirs_exist_ok=True)
    builds = [("edge-app", name, name, seconds,
               '; entrypoint: "index.html"; file_tree: %s; settings: %s' % (FILE_TREE, settings))
              for name, (_, settings) in APPS.items()]
    benchlib.write_slides(root, [("s", builds)], always)


def main():
    p = argparse.ArgumentParser()
    benchlib.add_common_arguments(p)
    p.add_argument("--builds", type=int, default=200)
    p.add_argument("--build-seconds", type=float, default=2.0)
    args = p.parse_args()
    benchlib.compile_always(args)
    summary = []
    content = os.path.join(args.work, "edge-memory")
    write_edge_content(content, args.build_seconds, args.always)
    viewer = benchlib.bench_memory(args, summary, content, "edge apps")

    serving = re.compile(r"Edge app: (\S+) ready for loading")

    def name_of(text):
        m = serving.search(text)
        return m.group(1) if m else None

    waits = benchlib.ready_waits(viewer, name_of)[2:]  # the first builds also start the web engine
    for name, (label, _) in APPS.items():
        mine = [wait for wait in waits if wait[0] == name]
        if mine:
            benchlib.report_ready(summary, label, mine)
    benchlib.print_summary(summary)


if __name__ == "__main__":
    main()
