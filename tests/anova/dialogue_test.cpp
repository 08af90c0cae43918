// The ANOVA offer (design display, Latin-square notice, note, question), the ANOVA stage
// (model menu, screen table, save and other-model questions, closing message) and the report
// file, byte for byte, driven by typed-ahead answers in a scratch folder.
#include "anova/dialogue.hpp"
#include "console/format.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "anova/fit.hpp"
#include "anova/report.hpp"
#include "console/output_file.hpp"
#include "numeric/fatal.hpp"

namespace virelda {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they stand for the exact comparisons. A file that cannot be
// opened gives an empty string and no exception, so a missing report shows up as a mismatch with
// its expected text.
std::string slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The worked example: two arrays, one case and the control, three genes of two spots each.
// Array 1 has the case in channel 1 and the control in channel 2; array 2 the other way round.
struct Example {
    // Indexed from 1 as y[array][variety][gene]. The middle index is the variety (1 the case, 2
    // the control), not the channel, so the dye swap of array 2 leaves the layout of the data
    // unchanged.
    DArray y = darray(1, 2, 1, 2, 1, 3);
    // One name per spot, not per gene. Gene g owns spots 2g-1 and 2g, so gene 2 has spots 3 and 4,
    // which the report numbers as "3-  4".
    CharMatrix GeneName = cmatrix(1, 6, 500);
    Dimensions dims;
    Design design;
    Example() {
        // The log means behind the expected tables. For gene 1 the case averages (2.0 + 2.5) / 2 =
        // 2.25 over the arrays and the control (1.0 + 1.5) / 2 = 1.25.
        const double v[2][2][3] = {{{2.0, 3.0, 5.0}, {1.0, 3.5, 4.0}}, {{2.5, 2.0, 6.0}, {1.5, 3.0, 4.5}}};
        for (int i = 1; i <= 2; ++i)
            for (int k = 1; k <= 2; ++k)
                for (int g = 1; g <= 3; ++g) y[i][k][g] = v[i - 1][k - 1][g - 1];
        for (int g = 1; g <= 3; ++g) {
            GeneName.set(2 * g - 1, "first" + std::to_string(g));  // not used: a gene is named by its last spot
            GeneName.set(2 * g, "GENE" + std::to_string(g));
        }
        // These counts depend on each other: the spots are genes times replicates (3 x 2 = 6) and
        // the channels are the cases plus the control.
        dims.NumArrays = 2;
        dims.NumChannels = 2;
        dims.NumCases = 1;
        dims.NumReplicates = 2;
        dims.SpotNumber = 6;
        dims.NumGenes = 3;
        // Both tables hold channel numbers: ControlChannel[a] for the control on array a,
        // Case[a][k] for case k. The expected report heading "Case1(Ch1)/Control(Ch2)" shows the
        // assignment of array 1, not the swapped one of array 2.
        design.ControlChannel = ivector(1, 2);
        design.Case = imatrix(1, 2, 1, 1);
        design.ControlChannel[1] = 2;
        design.Case[1][1] = 1;
        design.ControlChannel[2] = 1;
        design.Case[2][1] = 2;
    }
};

// The rows are shared by the screen and the report. Each F is the row's MS over the residual MS,
// as for Variety: 0.75 / 0.041667 = 18. The residual row ends in two empty cells and the total row
// in three, tabs kept, so the columns stay aligned.
const std::string kRowsModel1 =
    "          Array\t1\t0.083333\t0.083333\t2.000000\t0.252215\n"
    "        Variety\t1\t0.750000\t0.750000\t18.000000\t0.023981\n"
    "           Gene\t2\t20.041667\t10.020833\t240.500000\t0.000488\n"
    " Variety x Gene\t2\t2.375000\t1.187500\t28.500000\t0.011180\n"
    "   Array x Gene\t2\t1.291667\t0.645833\t15.500000\t0.026210\n"
    "       Residual\t3\t0.125000\t0.041667\t\t\n"
    "Corrected Total\t11\t24.666667\t\t\t\n";
// Without the Array x Gene term its share falls to the residual: SS 1.291667 + 0.125 = 1.416667 on
// 2 + 3 = 5 degrees of freedom. The other sums of squares stay as in model 1, but the larger
// residual MS of 0.283333 lowers their F values.
const std::string kRowsModel2 =
    "          Array\t1\t0.083333\t0.083333\t0.294118\t0.610881\n"
    "        Variety\t1\t0.750000\t0.750000\t2.647059\t0.164670\n"
    "           Gene\t2\t20.041667\t10.020833\t35.367647\t0.001120\n"
    " Variety x Gene\t2\t2.375000\t1.187500\t4.191176\t0.085328\n"
    "       Residual\t5\t1.416667\t0.283333\t\t\n"
    "Corrected Total\t11\t24.666667\t\t\t\n";

// The screen pads its column heads with blanks and names the model number; the report does
// neither, hence separate constants around the same rows. R-square is 1 - 0.125 / 24.666667 =
// 0.994932.
const std::string kScreenModel1 =
    "ANOVA Table for Model 1:\n\n"
    "         log(y)=mu+Ai+Vk+Gg+(AG)ig+(VG)kg+Eikg\n"
    "\n\n"
    "Source     \tDF      \tSS      \tMS       \tF-value       \tP-value\n" +
    kRowsModel1 + "\n\nR-square=\t0.994932\n";
const std::string kScreenModel2 =
    "ANOVA Table for Model 2:\n\n"
    "         log(y)=mu+Ai+Vk+Gg+(VG)kg+Eikg\n"
    "\n\n"
    "Source     \tDF      \tSS      \tMS       \tF-value       \tP-value\n" +
    kRowsModel2 + "\n\nR-square=\t0.942568\n";

// A fold change is e to the gene's case-control difference less the mean difference over the
// genes. The gene differences are 1.0, -0.75 and 1.25 with mean 0.5, so gene 1 gives exp(0.5) =
// 1.648721 and gene 2 exp(-1.25) = 0.286505.
const std::string kReportModel1 =
    "\n\n       ANOVA Table for Model:\n\n"
    "         log(y)=mu+Ai+Vk+Gg+(AG)ig+(VG)kg+Eikg\n\n"
    "Source\tDF\tSS\tMS\tF-value\tP-value\n" +
    kRowsModel1 +
    "\n\nR-square=\t0.994932\n"
    "\n\n     The Estimated Fold Changes and P-values\n\n"
    "Number\t Gene Name\tCase1(Ch1)/Control(Ch2) Ratio\tP-value\t\n"
    "  1-  2\tGENE1\t1.648721\t0.057669\t\n"
    "  3-  4\tGENE2\t0.286505\t0.004911\t\n"
    "  5-  6\tGENE3\t2.117000\t0.020490\t\n";
// The fold changes equal those of model 1, since the contrast does not involve the Array x Gene
// term. The p-values differ because they rest on the residual of the model: gene 1 goes from
// 0.057669 to 0.301991.
const std::string kReportModel2 =
    "\n\n       ANOVA Table for Model:\n\n"
    "         log(y)=mu+Ai+Vk+Gg+(VG)kg+Eikg\n\n"
    "Source\tDF\tSS\tMS\tF-value\tP-value\n" +
    kRowsModel2 +
    "\n\nR-square=\t0.942568\n"
    "\n\n     The Estimated Fold Changes and P-values\n\n"
    "Number\t Gene Name\tCase1(Ch1)/Control(Ch2) Ratio\tP-value\t\n"
    "  1-  2\tGENE1\t1.648721\t0.301991\t\n"
    "  3-  4\tGENE2\t0.286505\t0.034745\t\n"
    "  5-  6\tGENE3\t2.117000\t0.144998\t\n";

const std::string kMenu =
    "You can choose a model from the following:\n\n"
    "Model 1:     log(y)=mu+Ai+Vk+Gg+(AG)ig+(VG)kg+Eikg\n\n"
    "Model 2:     log(y)=mu+Ai+Vk+Gg+(VG)kg+Eikg\n"
    "\n\n";
// Holds the prompt together with its rejection, so a test adds one copy per refused answer and
// then a bare "Model--->" for the accepted one.
const std::string kModelRejected =
    "Model--->  \n\n"
    "\aError: model must be 1 or 2!\n"
    "Please make your choice again.\n\n";
// The first of two save questions. After "y" a second one names the file, so saving under the
// preset name takes two answers.
const std::string kSaveQuestion = "\n\n Do you want save the current ANOVA results\n\nPlease answer Y or N:";
// Printed once per refused answer. The question itself is not printed again after it.
const std::string kYesNoRejected = "\n\n\aPlease press Y for Yes or N for No.\nPlease make your choice again.\n\n";
const std::string kOtherQuestion = "\n\n\n Do you want to try the other model?\n\nPlease answer Y or N:";
// The names of the saved files follow directly, then two newlines. When nothing was saved the two
// newlines come alone.
const std::string kClosing = "\n\n Ok! Check out the ANONA results given in\n\n";

// The stage writes its reports under relative names, so each test runs with a scratch folder as
// the current directory. The fixture also keeps the worked example and the fits of the last run
// for the checks.
class AnovaDialogue : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number in the name keeps test processes that run at the same time out of
        // each other's folder.
        dir_ = fs::temp_directory_path() / ("virelda_anova_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        // The old directory is restored first, so that the process is not left standing in a
        // folder that no longer exists.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // Runs the stage on the worked example; returns the screen text.
    std::string stage(const std::string& answers) { return stageOn(ex_.y, ex_.dims.NumGenes, answers); }
    // Runs the stage on log means of G genes; `left` receives the answers it did not read.
    std::string stageOn(const DArray& y, int G, const std::string& answers, std::string* left = nullptr) {
        std::istringstream in(answers);
        std::ostringstream out;
        Console con(in, out);
        Dimensions dims = ex_.dims;
        // G replaces the gene count of the example and the spot count follows it: one gene gives 1
        // x 2 = 2 spots. The names still come from the example's six spots, so G must not exceed
        // 3.
        dims.NumGenes = G;
        dims.SpotNumber = G * dims.NumReplicates;
        saved_ = ANOVA4Microarray(con, dims, ex_.design, ex_.GeneName, y, true);
        // With a NUL as delimiter getline takes everything up to the end of the input, blanks and
        // newlines included.
        if (left) std::getline(in, *left, '\0');
        return out.str();
    }

    Example ex_;
    fs::path dir_, old_;
    std::vector<AnovaFit> saved_;  // what the last stage returned
};

TEST_F(AnovaDialogue, ScreenTextOfTwoFitsWithRejectedAnswers) {
    // Traced: 0, 3 and "one" are refused as models, 1 is fitted and n declines to save it. Y is
    // refused because the answers are case-sensitive, y starts model 2, Y is refused again and n
    // ends the stage. No other-model question follows the second fit.
    const std::string screen = stage("0 3 one 1  n  Y y  Y n");
    EXPECT_EQ(screen, kMenu + kModelRejected + kModelRejected + kModelRejected + "Model--->  \n\n" +
                          kScreenModel1 + kSaveQuestion + kOtherQuestion +
                          kYesNoRejected + "\n\n" +
                          "Model 2:     log(y)=mu+Ai+Vk+Gg+(VG)kg+Eikg\n" + kScreenModel2 + kSaveQuestion +
                          kYesNoRejected + kClosing + "\n\n");
    EXPECT_FALSE(fs::exists("AnovaTable1.txt"));
    EXPECT_FALSE(fs::exists("AnovaTable2.txt"));
}

TEST_F(AnovaDialogue, ModelTwoFirstThenModelOne) {
    // With model 2 fitted first, the offer of the other model must name model 1, whose line ends
    // in one newline more than that of model 2.
    const std::string screen = stage("2 n y n");
    EXPECT_EQ(screen, kMenu + "Model--->  \n\n" + kScreenModel2 + kSaveQuestion + kOtherQuestion + "\n\n" +
                          "Model 1:     log(y)=mu+Ai+Vk+Gg+(AG)ig+(VG)kg+Eikg\n\n" + kScreenModel1 +
                          kSaveQuestion + kClosing + "\n\n");
}

// Report files take the slots in the order saved, whichever model they hold; the stage hands
// back the fits saved, in that order.
TEST_F(AnovaDialogue, ReportFilesTakeSlotsInSaveOrder) {
    struct Case {
        const char* answers;
        std::vector<std::pair<std::string, const std::string*>> files;  // name, expected content
        std::string closingList;
        std::vector<int> models;  // of the saved fits handed back
        std::size_t fitted;       // fits handed back, saved or not
    };
    // In the first row model 2 is fitted and declined, then model 1 is fitted and saved with two y
    // answers. It takes AnovaTable1.txt, since a declined fit uses up no slot. In the second row
    // both fits are saved, and each takes the next slot.
    const Case cases[] = {
        {"2 n y y y", {{"AnovaTable1.txt", &kReportModel1}}, "<AnovaTable1.txt>.", {1}, 2},
        {"1 y y y y y", {{"AnovaTable1.txt", &kReportModel1}, {"AnovaTable2.txt", &kReportModel2}},
         "<AnovaTable1.txt> and <AnovaTable2.txt>.", {1, 2}, 2},
        {"1 y y n", {{"AnovaTable1.txt", &kReportModel1}}, "<AnovaTable1.txt>.", {1}, 1},
        {"2 y y n", {{"AnovaTable1.txt", &kReportModel2}}, "<AnovaTable1.txt>.", {2}, 1},
        {"1 n n", {}, "", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        const std::string screen = stage(c.answers);
        EXPECT_TRUE(screen.ends_with(kClosing + c.closingList + "\n\n")) << screen.substr(screen.size() - 120);
        for (const auto& [name, content] : c.files) EXPECT_EQ(slurp(name), *content) << name;
        std::vector<int> models;
        // Declined fits are handed back too, with savedAs empty. They are skipped when collecting
        // the models but still count in the size check below.
        for (const AnovaFit& fit : saved_) {
            EXPECT_EQ(fit.FoldChange.last(), ex_.dims.NumGenes);
            if (fit.savedAs.empty()) continue;
            models.push_back(fit.model);
            EXPECT_TRUE(fs::exists(fit.savedAs)) << fit.savedAs;
        }
        EXPECT_EQ(models, c.models);
        EXPECT_EQ(saved_.size(), c.fitted);
        if (c.files.size() < 2) {
            EXPECT_FALSE(fs::exists("AnovaTable2.txt"));
        }
        // A report left behind would make the next case ask about overwriting, and that question
        // would swallow an answer meant for a later one. Removing a file that does not exist is no
        // error here.
        fs::remove("AnovaTable1.txt");
        fs::remove("AnovaTable2.txt");
    }
}

TEST_F(AnovaDialogue, TypedFileNameIsHeldWhole) {
    const std::string longName = std::string(60, 'r') + ".txt";  // beyond the 50 characters of a slot
    // Traced: y to saving, Y refused at the file question, n to the preset name, then the typed
    // name of 64 characters, and n to the other model.
    const std::string screen = stage("1 y Y n " + longName + " n");
    EXPECT_NE(screen.find(kSaveQuestion + "\n\n Do you want save the current ANOVA results\n"
                                          "in file <AnovaTable1.txt>\n\nPlease answer Y or N:" +
                          kYesNoRejected +
                          "\n\nPlease type in the file name you want to save the ANOVA table \n"
                          "and the results of estimated fold changes:\n" +
                          kOtherQuestion),
              std::string::npos);
    EXPECT_EQ(slurp(longName), kReportModel1);
    EXPECT_FALSE(fs::exists("AnovaTable1.txt"));
    EXPECT_TRUE(screen.ends_with(kClosing + "<" + longName + ">.\n\n"));
}

TEST_F(AnovaDialogue, UnwritableReportIsRetriedAfterAKeyUnderTheSameName) {
    // On Linux /dev/full can be opened but a write to it fails for lack of space, which gives a
    // write error without needing special permissions or a full disk.
    const std::string cannot =
        "\n\n\aCannot write to the file: </dev/full> .\n"
        "Close the Excel or other application which opens this file.\n"
        "Press any key to continue.\n";
    // /dev/full exists, so its name is used only after "y" to the overwrite question.
    std::istringstream in("1 y n /dev/full y k");
    std::ostringstream out;
    Console con(in, out);
    // The k serves as the key press. The retry fails as well, and the wait for a second key finds
    // the input used up, which raises EndOfInput. Without that end the retries would go on, as the
    // device never accepts data.
    EXPECT_THROW(ANOVA4Microarray(con, ex_.dims, ex_.design, ex_.GeneName, ex_.y), EndOfInput);
    EXPECT_EQ(count(out.str(), cannot), 2u);  // one before the key, one after the retry
    EXPECT_TRUE(out.str().ends_with(cannot));
}

const std::string kTypeName =
    "\n\nPlease type in the file name you want to save the ANOVA table \n"
    "and the results of estimated fold changes:\n";
std::string inFile(const std::string& name) {
    return "\n\n Do you want save the current ANOVA results\nin file <" + name + ">\n\nPlease answer Y or N:";
}
// The text starts with the bell and gives the name twice. An answer other than y is taken as a no
// here, with no rejection message, unlike the yes/no questions of the stage.
std::string exists(const std::string& name) {
    return "\n\n\aFile <" + name + "> exists! Do you want to overwrite the file: " + name +
           "?\nY----YES  or N----NO? Please choose Y or N.\n";
}

// As for the other result files, an existing file is replaced only after exactly "y"; any other
// answer asks for another name with the report's own question, and that name is tested too.
TEST_F(AnovaDialogue, ExistingReportFileIsReplacedOnlyAfterYes) {
    // Differs from both reports, so a file that still holds this text was certainly not replaced.
    const std::string old = "an export or another result\n";
    struct Case {
        const char* what;
        std::vector<std::string> present;  // files that exist before the stage
        std::string answers;
        std::string tail;                  // the screen from the last "in file <...>" question on
        std::vector<std::pair<std::string, const std::string*>> written;
    };
    // In the third row n turns down the preset name, keep.txt exists and is refused with n, then
    // typed again and refused with "yes", and new.txt is free and written without a question. In
    // the last row the first report took a typed name, yet the second is still offered
    // AnovaTable2.txt: the preset follows the number of saved reports.
    const Case cases[] = {
        {"the preset name exists and y replaces it", {"AnovaTable1.txt"}, "1 y y y n",
         inFile("AnovaTable1.txt") + exists("AnovaTable1.txt") + kOtherQuestion + "\n\n" + kClosing +
             "<AnovaTable1.txt>.\n\n",
         {{"AnovaTable1.txt", &kReportModel1}}},
        {"the preset name exists, Y is a no, the typed name is new", {"AnovaTable1.txt"}, "1 y y Y mine.txt n",
         inFile("AnovaTable1.txt") + exists("AnovaTable1.txt") + kTypeName + kOtherQuestion + "\n\n" + kClosing +
             "<mine.txt>.\n\n",
         {{"mine.txt", &kReportModel1}}},
        {"a typed name that exists is refused twice, then a new one", {"AnovaTable1.txt", "keep.txt"},
         "1 y n keep.txt n keep.txt yes new.txt n",
         inFile("AnovaTable1.txt") + kTypeName + exists("keep.txt") + kTypeName + exists("keep.txt") + kTypeName +
             kOtherQuestion + "\n\n" + kClosing + "<new.txt>.\n\n",
         {{"new.txt", &kReportModel1}}},
        {"a typed name that exists and y replaces it", {"keep.txt"}, "1 y n keep.txt y n",
         inFile("AnovaTable1.txt") + kTypeName + exists("keep.txt") + kOtherQuestion + "\n\n" + kClosing +
             "<keep.txt>.\n\n",
         {{"keep.txt", &kReportModel1}}},
        {"the second report under the first one's name is asked about", {}, "1 y n same.txt y y n same.txt n other.txt",
         inFile("AnovaTable2.txt") + kTypeName + exists("same.txt") + kTypeName + kClosing +
             "<same.txt> and <other.txt>.\n\n",
         {{"same.txt", &kReportModel1}, {"other.txt", &kReportModel2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream is closed at the end of the statement, so the old content is on
        // disk before the stage looks for the file.
        for (const std::string& name : c.present) std::ofstream(name) << old;
        const std::string screen = stage(c.answers);
        EXPECT_TRUE(screen.ends_with(c.tail)) << screen.substr(screen.rfind("in file <") - 60);
        for (const auto& [name, content] : c.written) EXPECT_EQ(slurp(name), *content) << name;
        for (const std::string& name : c.present) {
            // A file that was present but is not among the written ones must still hold the old
            // text byte for byte.
            const bool replaced = std::ranges::any_of(c.written, [&](const auto& w) { return w.first == name; });
            if (!replaced) {
                EXPECT_EQ(slurp(name), old) << name;
            }
        }
        // Clears the scratch folder, typed names included, so that each case finds only the files
        // it lists as present.
        for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    }
}

// A model that cannot be tested is reported in place of its table, with no save question; the
// other-model question is asked as after any first fit, and the answers after the stage are
// left for the questions that follow it (the merge file names).
TEST_F(AnovaDialogue, ModelThatCannotBeTestedIsReportedInPlaceOfItsTable) {
    // The reasons are given without a final period, which is added here. The whole text takes the
    // place of the table, so neither a table heading nor a save question is expected around it.
    const auto untestable = [](int model, const std::string& reason) {
        return "ANOVA for Model " + std::to_string(model) + " cannot be tested:\n" + reason +
               ".\nNo ANOVA table is given and no report can be saved for this model.\n";
    };
    // The gene terms have G - 1 degrees of freedom, which is 0 for one gene.
    const std::string oneGene =
        "only 1 gene: no degrees of freedom are left for the gene effects, so no F test can be made";
    const std::string constant =
        "the data are the same for every gene in every channel of every array: there is no variation, so no F "
        "test can be made";
    const std::string exact =
        "the model fits the data exactly (its residual sum of squares is zero up to rounding), so no F test can "
        "be made";
    const std::string model1Line = "Model 1:     log(y)=mu+Ai+Vk+Gg+(AG)ig+(VG)kg+Eikg\n\n";
    const std::string model2Line = "Model 2:     log(y)=mu+Ai+Vk+Gg+(VG)kg+Eikg\n";
    // An empty screen text marks the case whose first model does get a table; that one is checked
    // by its beginning and end further down.
    struct Case {
        const char* what;
        int G;
        std::vector<double> y;  // array, variety, gene
        std::string answers;
        std::string screen;  // after the menu and the first "Model--->  \n\n"
    };
    // Without a save question the answer after the model number already goes to the other-model
    // question, so "1 y" is enough for two models. In the last row case and control agree within
    // each array, so the Array x Gene term of model 1 explains everything, while model 2 leaves
    // that variation in its residual and can be tested.
    const Case cases[] = {
        {"one gene, both models", 1, {1.0, 2.5, 1.5, 2.0}, "1 y merge.txt",
         untestable(1, oneGene) + kOtherQuestion + "\n\n" + model2Line + untestable(2, oneGene) + kClosing + "\n\n"},
        {"one gene, no other model", 1, {1.0, 2.5, 1.5, 2.0}, "2 n merge.txt",
         untestable(2, oneGene) + kOtherQuestion + "\n\n" + kClosing + "\n\n"},
        {"constant data, an invalid answer to the other-model question", 3, std::vector<double>(12, 4.25),
         "2 Y y merge.txt",
         untestable(2, constant) + kOtherQuestion + kYesNoRejected + "\n\n" + model1Line + untestable(1, constant) +
             kClosing + "\n\n"},
        {"case equal to control: model 2 is testable, model 1 not", 3,
         {2.0, 3.0, 5.0, 2.0, 3.0, 5.0, 2.5, 2.0, 6.0, 2.5, 2.0, 6.0}, "2 n y merge.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DArray y = darray(1, 2, 1, 2, 1, c.G);
        std::size_t n = 0;
        // Fills in the order array, variety, gene, the gene running fastest. The checked access
        // throws if a list is shorter than 2 x 2 x G values.
        for (int i = 1; i <= 2; ++i)
            for (int k = 1; k <= 2; ++k)
                for (int g = 1; g <= c.G; ++g) y[i][k][g] = c.y.at(n++);
        std::string left;
        const std::string screen = stageOn(y, c.G, c.answers, &left);
        // The match is exact: the stage must leave the file name unread and must also have
        // consumed the blank before it.
        EXPECT_EQ(left, "merge.txt");
        EXPECT_FALSE(fs::exists("AnovaTable1.txt"));
        const std::string head = kMenu + "Model--->  \n\n";
        // A fatal check, because the substr below would throw if the screen were shorter than the
        // head.
        ASSERT_TRUE(screen.starts_with(head)) << screen;
        if (!c.screen.empty()) {
            EXPECT_EQ(screen.substr(head.size()), c.screen);
            continue;
        }
        // Model 2 first: its table and save question ("n"), then model 1 without either.
        const std::string model1 = kOtherQuestion + "\n\n" + model1Line + untestable(1, exact) + kClosing + "\n\n";
        // The figures of model 2 are not compared here, just that its table comes first and that
        // its save question leads into the refusal of model 1.
        EXPECT_TRUE(screen.starts_with(head + "ANOVA Table for Model 2:\n\n")) << screen;
        EXPECT_TRUE(screen.ends_with(kSaveQuestion + model1)) << screen;
    }
}

// The report with one spot per gene, two cases and gene names held as a single tab or empty.
TEST_F(AnovaDialogue, ReportGeneNumbersNamesAndCaseColumns) {
    const int A = 2, V = 3, G = 10;
    DArray y = darray(1, A, 1, V, 1, G);
    // The product of k and g % 3 gives a variety-by-gene effect, and the remainder modulo 5 adds
    // variation the model cannot absorb, so a residual is left to test against. For i = k = g = 1
    // the value is 5 + 0.3 + 0.2 + 0.1 + 0.05 = 5.65.
    for (int i = 1; i <= A; ++i)
        for (int k = 1; k <= V; ++k)
            for (int g = 1; g <= G; ++g) y[i][k][g] = 5.0 + 0.3 * i + 0.2 * k * (g % 3) + 0.1 * g + 0.05 * ((i * 7 + k * 3 + g) % 5);
    CharMatrix names = cmatrix(1, G, 500);
    for (int g = 1; g <= G; ++g) names.set(g, "G" + std::to_string(g));
    names.set(7, "\t");  // an empty name field of the export
    names.set(8, "");    // a name never read
    // The arrays assign their channels differently on purpose. The heading must show those of
    // array 1: case 1 in channel 3, case 2 in channel 1, the control in channel 2.
    IVector control = ivector(1, A);
    IMatrix cases = imatrix(1, A, 1, 2);
    control[1] = 2;
    cases[1][1] = 3;
    cases[1][2] = 1;
    control[2] = 1;
    cases[2][1] = 2;
    cases[2][2] = 3;
    const AnovaFit fit = FitAnovaModel(y, A, V, G, 2);
    std::istringstream in;
    std::ostringstream out;
    Console con(in, out);
    // The 1 is the number of spots per gene and the 2 the number of cases. The last callback
    // stands in for the failed-write message and makes the test fail if it is called.
    writeOutputFile(
        con, "r.txt", [&](OutSink& f) { writeAnovaReport(f, fit, 1, names, G, 2, control, cases); },
        [](std::ostream&, const std::string&) { FAIL(); });
    const std::string text = slurp("r.txt");
    // With one spot per gene the number column holds a single spot number, not a range such as "1-
    // 2".
    EXPECT_NE(text.find("\n\n     The Estimated Fold Changes and P-values\n\n"
                        "Number\t Gene Name\tCase1(Ch3)/Control(Ch2) Ratio\tP-value\t"
                        "Case2(Ch1)/Control(Ch2) Ratio\tP-value\t\n"
                        "  1\tG1\t"),
              std::string::npos);
    // The expected numbers are taken from the fit itself, so this checks that the values land in
    // the right columns, not the arithmetic.
    const std::string tail = sformat("%f\t%f\t%f\t%f\t\n", fit.FoldChange[6][1], fit.FoldChangeP[6][1],
                                     fit.FoldChange[6][2], fit.FoldChangeP[6][2]);
    // A name of one tab must come out as an empty cell. A tab copied through would also match this
    // text; the column count below tells the two apart, since it would give that line seven tabs.
    EXPECT_NE(text.find("\n  6\tG6\t" + tail + "  7\t\t"), std::string::npos);
    EXPECT_NE(text.find("\n  8\t\t"), std::string::npos);
    EXPECT_TRUE(text.ends_with(sformat(" 10\tG10\t%f\t%f\t%f\t%f\t\n", fit.FoldChange[10][1],
                                       fit.FoldChangeP[10][1], fit.FoldChange[10][2], fit.FoldChangeP[10][2])));
    // Every gene line has the same number of columns.
    std::istringstream lines(text.substr(text.find("  1\t")));
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        // One tab follows the number, one the name, and one each ratio and p-value of the two
        // cases: 1 + 1 + 2 x 2 = 6.
        EXPECT_EQ(count(line, "\t"), 6u) << line;
        ++n;
    }
    // As many lines as genes also means that nothing follows the last gene row.
    EXPECT_EQ(n, G);
}

// ---- OfferAnova ------------------------------------------------------------------------

struct DesignCase {
    const char* what;
    int arrays, channels;
    std::vector<std::vector<int>> dyeCode;
    std::vector<std::vector<std::string>> dyes;
    std::string display;  // everything before "\nYou have the option ..."
};

// The option text, the note and the question are printed as one block directly after the design
// display, whatever the design.
const std::string kOptionAndNote =
    "\n"
    "You have the option to perform the Analysis of Variance for your Gene\n"
    "expression microarrays.\n"
    "\n\n************************************************************************\n"
    "You have option to use ANOVA method to analyze your microarray data.\n"
    "The models follow this paper on ANOVA for gene expression microarrays:\n"
    "\n"
    "M. K. Kerr, M. Martin and G. A. Churchill. Analysis of variance for gene expression microarray data.\n"
    "                    Journal of Computational Biology 7(6): 819-837, 2000."
    "\n************************************************************************\n\n"
    "\n\n"
    "Do you want to Perform ANOVA to analyze your data?\n\n"
    "Y----YES  or N----NO? Please choose Y or N.\n";
const std::string kOfferRejected =
    "\n\n\aInvalid Input! You are expected to enter Y (Yes) or N (No)!\n\nPlease  answer Y--Yes or N--No. ";

class Offer : public AnovaDialogue {
protected:
    // Builds a design with the given dyes around the data of the worked example. Those data cover
    // two arrays and two varieties, so a case of another size must decline the offer.
    std::string offer(const DesignCase& c, const std::string& answers, std::string* left = nullptr) {
        Dimensions dims;
        dims.NumArrays = c.arrays;
        dims.NumChannels = c.channels;
        dims.NumCases = c.channels - 1;
        dims.NumReplicates = 2;
        dims.SpotNumber = 6;
        dims.NumGenes = 3;
        Design design;
        // The dye names are indexed from 1 but the dye codes from 0, hence the shift by one in the
        // loop below.
        design.Dye = carray(1, c.arrays, 1, c.channels, 10);
        design.DyeCode = imatrix(0, c.arrays - 1, 0, c.channels - 1);
        for (int a = 1; a <= c.arrays; ++a)
            for (int ch = 1; ch <= c.channels; ++ch) {
                design.DyeCode[a - 1][ch - 1] = c.dyeCode[a - 1][ch - 1];
                design.Dye[a].set(ch, c.dyes[a - 1][ch - 1]);
            }
        design.ControlChannel = ex_.design.ControlChannel;
        design.Case = ex_.design.Case;
        std::istringstream in(answers);
        std::ostringstream out;
        Console con(in, out);
        OfferAnova(con, dims, design, ex_.GeneName, ex_.y);
        if (left) {
            // A fresh string is read first because getline leaves its target untouched when the
            // stream has already ended; this way the caller then gets an empty text.
            std::string rest;
            std::getline(in, rest, '\0');
            *left = rest;
        }
        return out.str();
    }
};

// With one array the function must return before it prints or reads, so the answers typed ahead
// remain complete for later questions.
TEST_F(Offer, SingleArrayShowsAndAsksNothing) {
    std::string left;
    const std::string screen = offer({"one array", 1, 2, {{1, 2}}, {{"Cy5", "Cy3"}}, ""}, "y 1 n n", &left);
    EXPECT_EQ(screen, "");
    EXPECT_EQ(left, "y 1 n n");
}

TEST_F(Offer, DesignDisplayAndLatinSquareNotice) {
    // A square design counts as Latin when its columns have equal code sums: 1 + 2 = 2 + 1 = 3 in
    // the first case, and 6 in each column of the third although its last row repeats one dye. A
    // square design that fails shows no matrix, while a non-square one gets a plain display
    // without the padding after the dye names.
    const DesignCase cases[] = {
        {"dyes swapped on the second array: a 2 x 2 Latin square", 2, 2, {{1, 2}, {2, 1}},
         {{"Cy5", "Cy3"}, {"Cy3", "Cy5"}},
         "It seems that you have a 2 x 2 Latin square experiment.\n"
         "The Latin Experimental Design Matrix is \n\n"
         "\t        Ch.1:\t        Ch.2:\n\n"
         "Array 1:\t1 (Cy5)      \t2 (Cy3)      \t\n"
         "Array 2:\t2 (Cy3)      \t1 (Cy5)      \t\n"},
        {"same dyes on both arrays: column sums 2 and 4, no matrix at all", 2, 2, {{1, 2}, {1, 2}},
         {{"Cy5", "Cy3"}, {"Cy5", "Cy3"}}, ""},
        {"only the column sums are tested", 3, 3, {{1, 2, 3}, {3, 2, 1}, {2, 2, 2}},
         {{"A", "B", "C"}, {"C", "B", "A"}, {"B", "B", "B"}},
         "It seems that you have a 3 x 3 Latin square experiment.\n"
         "The Latin Experimental Design Matrix is \n\n"
         "\t        Ch.1:\t        Ch.2:\t        Ch.3:\n\n"
         "Array 1:\t1 (A)      \t2 (B)      \t3 (C)      \t\n"
         "Array 2:\t3 (C)      \t2 (B)      \t1 (A)      \t\n"
         "Array 3:\t2 (B)      \t2 (B)      \t2 (B)      \t\n"},
        {"three arrays of two channels", 3, 2, {{1, 2}, {2, 1}, {1, 2}},
         {{"Cy5", "Cy3"}, {"Cy3", "Cy5"}, {"Cy5", "Cy3"}},
         "The Experimental Design Matrix is \n\n"
         "\t        Ch.1:\t        Ch.2:\n\n"
         "Array 1:\t1 (Cy5)\t2 (Cy3)\t\n"
         "Array 2:\t2 (Cy3)\t1 (Cy5)\t\n"
         "Array 3:\t1 (Cy5)\t2 (Cy3)\t\n"},
    };
    for (const DesignCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Y, N and "yes" are each refused, since a lower-case y or n is required. The accepted n
        // prints two newlines and ends the offer without a fit.
        EXPECT_EQ(offer(c, "Y N yes n"), c.display + kOptionAndNote + kOfferRejected + kOfferRejected +
                                             kOfferRejected + "\n\n");
    }
}

TEST_F(Offer, YesRunsTheAnovaStage) {
    const DesignCase latin{"", 2, 2, {{1, 2}, {2, 1}}, {{"Cy5", "Cy3"}, {"Cy3", "Cy5"}}, ""};
    const std::string screen = offer(latin, "y 1 n n");
    const std::string question = kOptionAndNote + "\n\n";
    ASSERT_NE(screen.find(question), std::string::npos);
    // Compares what follows the accepted answer: the y goes to the offer, then 1, n and n are read
    // by the stage as model, save and other-model answers from the same input.
    EXPECT_EQ(screen.substr(screen.find(question) + question.size()),
              kMenu + "Model--->  \n\n" + kScreenModel1 + kSaveQuestion + kOtherQuestion + "\n\n" + kClosing +
                  "\n\n");
}

}  // namespace
}  // namespace virelda
