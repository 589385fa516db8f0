"""The Debian package, as a user gets it: CPack packs this build, lintian and the AppStream and
desktop-entry validators check it, the program unpacked from it starts under Xvfb and plays, and
(as root in CI) apt-get installs it, the menu entry's Exec line starts it, and apt-get removes it.

TONMIRO_BUILD_DIR names the configured and built tree to pack; TONMIRO_CPACK the cpack of the
CMake that configured it."""

import os
import re
import shlex
import shutil
import struct
import subprocess
import tempfile
import unittest

import harness
from harness.case import ProgramCase

BUILD_DIR = os.environ.get("TONMIRO_BUILD_DIR", "")
CPACK = os.environ.get("TONMIRO_CPACK") or shutil.which("cpack") or "cpack"
CMAKE = os.path.join(os.path.dirname(CPACK), "cmake")

ICON_SIZES = (48, 64, 128, 256)
FILES = {
    "usr/bin/tonmiro",
    "usr/share/applications/tonmiro.desktop",
    "usr/share/metainfo/org.tonmiro.tonmiro.metainfo.xml",
    "usr/share/icons/hicolor/scalable/apps/tonmiro.svg",
    "usr/share/man/man1/tonmiro.1.gz",
    "usr/share/doc/tonmiro/copyright",
    "usr/share/doc/tonmiro/changelog.gz",
} | {f"usr/share/icons/hicolor/{n}x{n}/apps/tonmiro.png" for n in ICON_SIZES}

# Packages the program needs at run time besides the libraries it links: the fonts that draw
# the enclosed numerals and the Song-face captions, Qt's translations; and the linked libraries
# as dpkg-shlibdeps names them.
DEPENDS = ("fonts-wqy-microhei", "fonts-arphic-uming", "qt6-translations-l10n",
           r"libqt6widgets6", r"libqt6gui6", r"libqt6core6", r"libsdl2-2\.0-0", r"libicu\d+",
           r"libsoxr0", r"libstdc\+\+6", r"libc6")

_package = {}


def run(*args, **kwargs):
    r = subprocess.run(list(args), capture_output=True, text=True, timeout=300, **kwargs)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return r.stdout


def setUpModule():
    if not BUILD_DIR or not os.path.isfile(os.path.join(BUILD_DIR, "CPackConfig.cmake")):
        raise RuntimeError("TONMIRO_BUILD_DIR must name a configured build tree")
    work = tempfile.mkdtemp(prefix="tonmiro-package-")
    _package["work"] = work
    run(CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-G", "DEB", "-B", work)
    debs = [f for f in os.listdir(work) if re.fullmatch(r"tonmiro_[^_]+_[a-z0-9]+\.deb", f)]
    if len(debs) != 1:
        raise RuntimeError(f"expected one tonmiro_VERSION_ARCH.deb in {work}, found {debs}")
    _package["deb"] = os.path.join(work, debs[0])
    root = os.path.join(work, "root")
    run("dpkg-deb", "-x", _package["deb"], root)
    _package["root"] = root
    # The program the harness starts is the one from the package.
    os.environ["TONMIRO_EXE"] = os.path.join(root, "usr/bin/tonmiro")


def tearDownModule():
    shutil.rmtree(_package.get("work", ""), ignore_errors=True)


def files_under(root):
    return {os.path.relpath(os.path.join(folder, name), root)
            for folder, _dirs, names in os.walk(root) for name in names}


def desktop_entry(path):
    """The [Desktop Entry] group of a desktop file as a dict."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                entry[key.strip()] = value.strip()
    return entry


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def exec_argv(entry):
    """The command line of a desktop entry's Exec key, its field codes (%f, %U, ...) left out."""
    return [a for a in shlex.split(entry["Exec"]) if not re.fullmatch(r"%[a-zA-Z]", a)]


class PackageContentsTest(unittest.TestCase):
    def test_files_and_dependencies(self):
        self.assertEqual(files_under(_package["root"]), FILES)
        depends = run("dpkg-deb", "-f", _package["deb"], "Depends")
        names = [re.match(r"\s*([^\s(]+)", d).group(1) for d in depends.split(",")]
        for wanted in DEPENDS:
            with self.subTest(depends=wanted):
                self.assertTrue(any(re.fullmatch(wanted, n) for n in names), depends)
        self.assertEqual(run("dpkg-deb", "-f", _package["deb"], "Section").strip(), "sound")

    def test_cmake_install_puts_the_same_files_under_a_prefix(self):
        prefix = os.path.join(_package["work"], "prefix")
        run(CMAKE, "--install", BUILD_DIR, "--prefix", prefix)
        self.assertEqual(files_under(prefix), {f.removeprefix("usr/") for f in FILES})

    def test_lintian_finds_no_error_or_warning(self):
        # Exit status 2: a tag at one of these levels; 1: lintian itself failed.
        r = subprocess.run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit",
                            _package["deb"]], capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_metainfo_is_valid(self):
        metainfo = os.path.join(_package["root"], "usr/share/metainfo/org.tonmiro.tonmiro.metainfo.xml")
        out = run("appstreamcli", "validate", "--no-net", "--pedantic", metainfo)
        self.assertIn("Validation was successful", out)
        self.assertNotRegex(out, r"(?m)^[EWI]: ", out)

    def test_desktop_entry_and_icons(self):
        root = _package["root"]
        path = os.path.join(root, "usr/share/applications/tonmiro.desktop")
        self.assertEqual(run("desktop-file-validate", path), "")
        entry = desktop_entry(path)
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Tonmiro")
        for key in ("Name[zh_CN]", "Comment[zh_CN]"):
            with self.subTest(key=key):
                self.assertRegex(entry.get(key, ""), r"[\u4e00-\u9fff]")
        self.assertTrue({"Audio", "Music"} <= set(entry["Categories"].split(";")))
        keywords = set(entry["Keywords"].split(";")) | set(entry["Keywords[zh_CN]"].split(";"))
        self.assertTrue({"简谱", "jianpu"} <= keywords, keywords)
        self.assertEqual(exec_argv(entry), ["tonmiro"])
        self.assertEqual(entry["Icon"], "tonmiro")
        hicolor = os.path.join(root, "usr/share/icons/hicolor")
        for size in ICON_SIZES:
            with self.subTest(icon=size):
                self.assertEqual(png_size(os.path.join(hicolor, f"{size}x{size}/apps/tonmiro.png")),
                                 (size, size))
        with open(os.path.join(hicolor, "scalable/apps/tonmiro.svg"), encoding="utf-8") as f:
            self.assertRegex(f.read(), r'<svg [^>]*viewBox="0 0 256 256"')


class PackagedProgramTest(ProgramCase):
    def start_and_close(self, exe):
        """Starts exe in this test's X and sound servers: the main window comes up with its icon
        and Esc ends the program. Started again, a key sounds its note, and after Esc the
        question about the unsaved note is answered No (its mnemonic N), which ends it."""
        self.session.exe = exe
        program = self.launch()
        self.assertEqual(program.window_name(), "Tonmiro")
        icon = program._tool(shutil.which("xprop"), "-id", str(program.window), "_NET_WM_ICON")
        sizes = {int(n) for n in re.findall(r"Icon \((\d+) x \1\)", icon.stdout)}
        self.assertIn(48, sizes, "the window has no icon")
        program.press("Escape")
        self.assertEqual(program.wait_exit(timeout=10.0), 0, program.log())

        program = self.launch()
        recording = self.session.record("note").start()
        program.press("j")
        harness.wait_for(lambda: os.path.getsize(recording.path) > 2 * harness.RATE, 10,
                         what="a second of recording")
        samples = recording.stop()
        self.assertGreater(abs(samples).max(), 1000, "no note was heard after pressing J")
        program.press("Escape")
        box = program.wait_window("^提示！$", timeout=10)
        program.focus(box)
        program.press("n")
        self.assertEqual(program.wait_exit(timeout=10.0), 0, program.log())

    def test_unpacked_program_starts_plays_and_closes(self):
        self.start_and_close(os.environ["TONMIRO_EXE"])

    @unittest.skipUnless(os.environ.get("CI") and os.geteuid() == 0,
                         "installs into the system: runs as root in CI only")
    def test_apt_installs_it_the_menu_entry_starts_it_and_apt_removes_it(self):
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        apt = ("apt-get", "-y", "-o", "DPkg::Lock::Timeout=120")
        self.addCleanup(subprocess.run, [*apt, "purge", "tonmiro"], env=env, capture_output=True)
        run(*apt, "install", _package["deb"], env=env)
        self.assertEqual(run("dpkg-query", "-W", "-f=${Status}", "tonmiro"), "install ok installed")

        argv = exec_argv(desktop_entry("/usr/share/applications/tonmiro.desktop"))
        self.assertEqual(len(argv), 1, argv)
        self.start_and_close(shutil.which(argv[0]))

        run(*apt, "purge", "tonmiro", env=env)
        for path in FILES:
            with self.subTest(path=path):
                self.assertFalse(os.path.exists("/" + path))


if __name__ == "__main__":
    unittest.main()
