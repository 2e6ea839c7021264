#!/usr/bin/env python3
"""End-to-end tests of the desktop program: the real program (its test build, whose AI
origin is the local https stand-in), under a virtual X server and a private D-Bus session.

    xvfb-run -a dbus-run-session -- python3 shell_e2e.py --program ... [TestClass ...]

ctest passes the options (see CMakeLists.txt). Tests bind 127.0.0.1:7788 through the
program's control server, so they run one at a time (ctest RESOURCE_LOCK). The cases live in
page_e2e.py, window_e2e.py, settings_e2e.py and overlay_e2e.py, on the program case of
program_case.py.
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from program_case import main  # noqa: E402
from overlay_e2e import OverlayTests  # noqa: E402,F401
from page_e2e import OfflinePageTests, PageRecoveryTests, PageTests, PermissionTests  # noqa: E402,F401
from settings_e2e import AiOriginTests, LanguageTests, SettingsPageTests  # noqa: E402,F401
from window_e2e import (ClearBrowsingDataTests, QuitTests, SingleInstanceTests,  # noqa: E402,F401
                        StartExitTests, WindowTrayTests)

if __name__ == "__main__":
    main()
