# The renames that made "seam" the one word for the place where a long line of the score edit box
# is parted into blocks, and gave the export and import commands their names. For test code
# written before them: sed -i -f scripts/seam-renames.sed FILE... && clang-format -i FILE...
# Only identifiers, a few comments and test row names; "cut" as a verb in prose stays.

# The score index, the line blocks and the line wrapper.
s/\bkContinuesLineProperty\b/kSeamBeforeProperty/g
s/\bcontinuesLine\b/seamBefore/g
s/\bcontinuationFormat\b/seamFormat/g
s/\bblockCuts/blockSeams/g
s/\bLineWrapper::Cuts\b/LineWrapper::Seams/g
s/\bsetCutBudget\b/setSeamBudget/g
s/\bcutBudget\b/seamBudget/g
s/\bcutsFoundInIdleTime\b/seamsFoundInIdleTime/g
s/\blastCut\b/lastSeam/g

# Local names of seam positions in the tests.
s/const std::vector<int> cuts = /const std::vector<int> seams = /
s/QVERIFY(cuts\.size()/QVERIFY(seams.size()/
s/for (const int cut : cuts)/for (const int seam : seams)/
s/for (const int cut : inside)/for (const int seam : inside)/
s/\bcut - start\b/seam - start/g
s/rows\.end(), cut))/rows.end(), seam))/
s/start = cut;/start = seam;/
s/escapes\.at(cut)/escapes.at(seam)/

# Comments and row names.
s/those cuts move where its rows end/those seams move where its rows end/
s/^\([[:space:]]*\/\/\) cuts is where a row starts/\1 seams is where a row starts/
s/"one long line, cuts moved while editing"/"one long line, seams moved while editing"/

# The export and import commands (were the export and import wiring).
s/app\/export_wiring\.h/app\/export_command.h/g
s/app\/import_wiring\.h/app\/import_command.h/g
s/\bExportWiring\b/ExportCommand/g
s/\bImportWiring\b/ImportCommand/g
