"""The layer check's rules, each on a small tree of its own: one include that breaks the rule
fails the check, the same include in the allowed direction passes."""
import contextlib
import importlib.util
import io
import sys
import tempfile
import unittest
from unittest import mock
from pathlib import Path

CHECK = Path(sys.argv.pop(1) if len(sys.argv) > 1 else
             Path(__file__).resolve().parents[3] / "scripts" / "check_layers.py")
spec = importlib.util.spec_from_file_location("check_layers", CHECK)
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)

# (case, file, file it includes, the message when it breaks a rule or None when allowed)
CASES = [
    ("core includes data", "core/storage/cache.h", "features/chat/data/chat_dto.h",
     "core includes data"),
    ("core includes core", "core/widgets/a.h", "core/theme/b.h", None),
    ("data includes holder", "features/chat/data/chat_dto.h",
     "features/chat/state/chat_provider.h", "data includes holder"),
    ("data of one feature uses another's", "features/direct_messages/data/dm_dto.h",
     "features/chat/data/chat_dto.h", None),
    ("holder includes screen", "features/voice/state/voice_provider.h",
     "features/voice/screens/voice_view.h", "holder includes screen"),
    ("holder includes a later holder", "features/server/state/server_provider.cpp",
     "features/voice/state/voice_provider.h",
     "holder server_provider includes voice_provider, which does not come before it"),
    ("holder includes an earlier holder", "features/settings/state/keybinds_provider.cpp",
     "features/voice/state/voice_provider.h", None),
    ("holders of one rank", "features/chat/state/chat_provider.cpp",
     "features/direct_messages/state/direct_message_provider.h",
     "holder chat_provider includes direct_message_provider, which does not come before it"),
    ("a holder's own parts", "features/voice/state/voice_provider_room.cpp",
     "features/voice/state/voice_provider.h", None),
    ("holder includes the scope", "features/chat/state/chat_provider.cpp", "app_scope.h",
     "holder includes scope"),
    ("screen includes the scope", "features/chat/screens/chat_feed.cpp", "app_scope.h", None),
    ("screen includes another feature's screen", "features/user/screens/user_bar.cpp",
     "features/settings/screens/settings_dialog.h", "screens of user include screens of settings"),
    ("screen includes another feature's holder", "features/server/screens/channel_menu.cpp",
     "features/voice/state/voice_provider.h", None),
    ("screens of one subsystem", "features/direct_messages/screens/dm_view.cpp",
     "features/chat/screens/chat_feed.h", None),
    ("screen includes the shell", "features/server/screens/dialog.h",
     "features/shell/screens/shell_paint.h", "screen includes shell"),
    ("shell includes any screen", "features/shell/screens/app_shell.cpp",
     "features/voice/screens/voice_view.h", None),
    ("the root wires the shell", "app_scope.cpp", "features/shell/screens/shell_links.h", None),
    ("a screen in screens/ includes its holder", "features/voice/screens/voice_view.cpp",
     "features/voice/state/voice_provider.h", None),
]

# Every way an include can name a file, as the compiler resolves it for the app target:
# (case, file, the include's text, the file it resolves to, the message or None)
FORMS = [
    ("a bare name beside the file", "features/server/state/server_provider.cpp",
     '"voice_provider.h"', "features/server/state/voice_provider.h",
     "holder server_provider includes voice_provider, which does not come before it"),
    ("a path with ../", "features/chat/data/chat_dto.h", '"../state/chat_provider.h"',
     "features/chat/state/chat_provider.h", "data includes holder"),
    ("a path with ./", "features/chat/data/chat_dto.h", '"./../../../app_scope.h"',
     "app_scope.h", "data includes scope"),
    ("angle brackets on the include path", "core/storage/cache.h",
     "<features/chat/data/chat_dto.h>", "features/chat/data/chat_dto.h", "core includes data"),
    ("a bare name in app/ from a feature", "features/chat/data/chat_dto.h", '"app_scope.h"',
     "app_scope.h", "data includes scope"),
    ("a name beside the file before the include path", "features/chat/data/chat_dto.h",
     '"screen_links.h"', "features/chat/data/screen_links.h", None),
    ("angle brackets never look beside the file", "features/server/state/server_provider.cpp",
     "<voice_provider.h>", "features/server/state/voice_provider.h", None),
]


def run(files):
    """Writes `files` (path -> included paths) under a temporary app/ and runs the check."""
    with tempfile.TemporaryDirectory() as tmp:
        app = Path(tmp) / "app"
        for rel, includes in files.items():
            path = app / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            lines = (i if i[0] in "<\"" else f'"{i}"' for i in includes)
            path.write_text("".join(f"#include {i}\n" for i in lines) + "#include <QString>\n")
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check_layers.main([str(app)])
        return code, out.getvalue()


class Rules(unittest.TestCase):
    def test_cases(self):
        for name, source, target, message in CASES:
            with self.subTest(name):
                code, out = run({source: [target], target: []})
                if message is None:
                    self.assertEqual(code, 0, out)
                else:
                    self.assertEqual(code, 1, out)
                    self.assertIn(f"app/{source}:1: includes {target}: {message}", out)

    def test_include_forms(self):
        for name, source, include, target, message in FORMS:
            with self.subTest(name):
                code, out = run({source: [include], target: []})
                if message is None:
                    self.assertEqual(code, 0, out)
                else:
                    self.assertEqual(code, 1, out)
                    self.assertIn(f"app/{source}:1: includes {target}: {message}", out)

    def test_a_file_in_state_that_is_no_holder_stops_the_check(self):
        with self.assertRaises(SystemExit) as stop:
            run({"features/chat/state/chat_feed.h": []})
        self.assertIn("chat_feed", str(stop.exception))

    def test_includes_outside_app_are_not_checked(self):
        code, out = run({"core/a.h": ["livekit/types.h", "dunap_build_config.h"]})
        self.assertEqual(code, 0, out)

    def test_a_holder_missing_from_the_order_stops_the_check(self):
        with self.assertRaises(SystemExit) as stop:
            run({"features/chat/state/draft_provider.h": []})
        self.assertIn("draft_provider", str(stop.exception))

    def test_a_file_outside_the_layers_stops_the_check(self):
        with self.assertRaises(SystemExit) as stop:
            run({"features/chat/widgets/x.h": []})
        self.assertIn("features/chat/widgets/x.h", str(stop.exception))

    def test_an_empty_tree_fails(self):
        code, _ = run({})
        self.assertEqual(code, 2)

    @mock.patch.object(check_layers, "KNOWN", {
        ("core/storage/cache.h", "features/chat/data/chat_dto.h"),
        ("core/storage/cache.h", "features/server/data/server_dto.h")})
    def test_a_known_include_that_is_gone_must_leave_the_list(self):
        source = "core/storage/cache.h"
        targets = sorted(t for s, t in check_layers.KNOWN if s == source)
        tree = {target: [] for target in targets}
        code, out = run({source: targets, **tree})
        self.assertEqual(code, 0, out)
        self.assertIn("known, not yet undone", out)
        code, out = run({source: targets[1:], **tree})
        self.assertEqual(code, 1, out)
        self.assertIn(f"no longer includes {targets[0]}", out)


if __name__ == "__main__":
    unittest.main()
