// The glyph part's test program: the glyph pictures, the palette table, the picture grid and the pop-up
// palette.

#include <QApplication>

int runGlyphSetTests(int argc, char** argv);
int runPaletteTableTests(int argc, char** argv);
int runPickerWindowTests(int argc, char** argv);
int runPictureGridTests(int argc, char** argv);

// Runs every test class of the folder; the exit status is non-zero when any failed.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int failed = 0;
    failed += runGlyphSetTests(argc, argv);
    failed += runPaletteTableTests(argc, argv);
    failed += runPickerWindowTests(argc, argv);
    failed += runPictureGridTests(argc, argv);
    return failed == 0 ? 0 : 1;
}
