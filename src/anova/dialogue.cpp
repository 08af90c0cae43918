#include "anova/dialogue.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "anova/fit.hpp"
#include "anova/report.hpp"
#include "console/format.hpp"
#include "console/output_file.hpp"

namespace virelda {

namespace {

constexpr const char* kStars = "************************************************************************";

// The design matrix: a header of channel numbers, then one line per array with every
// channel's dye number and dye, in the given cell format.
void printDesignMatrix(std::ostream& out, const Dimensions& dims, const Design& design, const char* cell) {
    for (int c = 1; c <= dims.NumChannels; ++c) out << sformat("\t        Ch.%d:", c);
    out << "\n\n";
    for (int a = 1; a <= dims.NumArrays; ++a) {
        out << sformat("Array %d:\t", a);
        for (int c = 1; c <= dims.NumChannels; ++c)
            out << sformat(cell, design.DyeCode[a - 1][c - 1], design.Dye[a][c].c_str());
        out << "\n";
    }
}

// A square design is taken for a Latin square when every channel's dye numbers, summed over
// the arrays, add up to 1 + 2 + ... + NumChannels. Only the columns are tested.
bool looksLikeLatinSquare(const Dimensions& dims, const Design& design) {
    const int target = dims.NumChannels * (dims.NumChannels + 1) / 2;
    for (int c = 0; c < dims.NumChannels; ++c) {
        int sum = 0;
        for (int a = 0; a < dims.NumArrays; ++a) sum += design.DyeCode[a][c];
        if (sum != target) return false;
    }
    return true;
}

constexpr const char* kInvalidSave = "\n\n\aPlease press Y for Yes or N for No.\nPlease make your choice again.\n\n";

void printCannotWrite(std::ostream& out, const std::string& name) {
    out << "\n\n\aCannot write to the file: <" << name << "> .\n"
        << "Close the Excel or other application which opens this file.\n"
        << "Press any key to continue.\n";
}

int chooseModel(Console& con) {
    std::ostream& out = con.out;
    out << "You can choose a model from the following:\n\n"
        << "Model 1:     " << kModelFormula[1] << "\n\n"
        << "Model 2:     " << kModelFormula[2] << "\n"
        << "\n\n";
    for (;;) {
        out << "Model--->  ";
        const int model = con.integer(Ask{Question::AnovaModel});
        out << "\n\n";
        if (model == 1 || model == 2) return model;
        out << "\aError: model must be 1 or 2!\n"
            << "Please make your choice again.\n\n";
    }
}

// The fit of the other model is announced by its menu line alone.
int announceOtherModel(std::ostream& out, int model) {
    const int other = model == 1 ? 2 : 1;
    if (other == 1)
        out << "Model 1:     " << kModelFormula[1] << "\n\n";
    else
        out << "Model 2:     " << kModelFormula[2] << "\n";
    return other;
}

// The name of a report file: the slot's preset or a typed name. As for the other result files,
// a file that exists is replaced only after exactly "y" to the overwrite question; any other
// answer asks for another name with the report's own question, and the test applies to it too.
NameDialogue reportNameDialogue(int slot) {
    NameDialogue typed;
    typed.name = Ask{Question::AnovaFile, slot};
    typed.ask = [](std::ostream& o, int) {
        o << "\n\nPlease type in the file name you want to save the ANOVA table \n"
          << "and the results of estimated fold changes:\n";
    };
    typed.existsQuestion = [](std::ostream& o, const std::string& name) {
        o << "\n\n\aFile <" << name << "> exists! Do you want to overwrite the file: " << name << "?\n"
          << "Y----YES  or N----NO? Please choose Y or N.\n";
    };
    return typed;
}

std::string chooseReportName(Console& con, const std::string& preset, int slot) {
    std::ostream& out = con.out;
    const NameDialogue typed = reportNameDialogue(slot);
    out << "\n\n Do you want save the current ANOVA results\n"
        << "in file <" << preset << ">\n"
        << "\nPlease answer Y or N:";
    if (!con.yesNo(kInvalidSave, Ask{Question::AnovaDefaultName, slot})) return chooseOutputName(con, typed);
    if (!fileExists(preset)) return preset;
    typed.existsQuestion(out, preset);
    if (con.overwrite(Ask{Question::Overwrite})) return preset;
    return chooseOutputName(con, typed);
}

// The save question of a testable fit; on "y" the report file under a chosen name, which is
// returned; nothing when the answer is "n".
std::optional<std::string> offerToSave(Console& con, const AnovaFit& fit, const std::string& preset, int slot,
                                       const Dimensions& dims, const Design& design, const CharMatrix& GeneName) {
    con.out << "\n\n Do you want save the current ANOVA results\n"
            << "\nPlease answer Y or N:";
    if (!con.yesNo(kInvalidSave, Ask{Question::AnovaSave, slot})) return std::nullopt;
    // A typed name is held whole, however long: the name is a std::string, so nothing can overrun.
    std::string name = chooseReportName(con, preset, slot);
    writeOutputFile(
        con, name, reportNameDialogue(slot),
        [&](OutSink& file) {
            writeAnovaReport(file, fit, dims.NumReplicates, GeneName, dims.NumGenes, dims.NumChannels - 1,
                             design.ControlChannel, design.Case);
        },
        printCannotWrite);
    return name;
}

}  // namespace

std::vector<AnovaFit> OfferAnova(Console& con, const Dimensions& dims, const Design& design,
                                 const CharMatrix& GeneName, const DArray& GeneLogMean, bool keepFits) {
    if (dims.NumArrays <= 1) return {};
    std::ostream& out = con.out;

    if (dims.NumChannels == dims.NumArrays) {
        if (looksLikeLatinSquare(dims, design)) {
            out << sformat("It seems that you have a %d x %d Latin square experiment.\n", dims.NumArrays,
                           dims.NumChannels)
                << "The Latin Experimental Design Matrix is \n\n";
            printDesignMatrix(out, dims, design, "%d (%s)      \t");
        }
    } else {
        out << "The Experimental Design Matrix is \n\n";
        printDesignMatrix(out, dims, design, "%d (%s)\t");
    }
    out << "\n"
        << "You have the option to perform the Analysis of Variance for your Gene\n"
        << "expression microarrays.\n";

    out << "\n\n" << kStars << "\n"
        << "You have option to use ANOVA method to analyze your microarray data.\n"
        << "The models follow this paper on ANOVA for gene expression microarrays:\n\n"
        << "M. K. Kerr, M. Martin and G. A. Churchill. Analysis of variance for gene expression microarray data.\n"
        << "                    Journal of Computational Biology 7(6): 819-837, 2000."
        << "\n" << kStars << "\n\n";

    out << "\n\n"
        << "Do you want to Perform ANOVA to analyze your data?\n\n"
        << "Y----YES  or N----NO? Please choose Y or N.\n";
    const bool run = con.yesNo(
        "\n\n\aInvalid Input! You are expected to enter Y (Yes) or N (No)!\n\n"
        "Please  answer Y--Yes or N--No. ",
        Ask{Question::AnovaRun});
    out << "\n\n";
    if (!run) return {};
    return ANOVA4Microarray(con, dims, design, GeneName, GeneLogMean, keepFits);
}

std::vector<AnovaFit> ANOVA4Microarray(Console& con, const Dimensions& dims, const Design& design,
                                       const CharMatrix& GeneName, const DArray& GeneLogMean, bool keepFits) {
    std::ostream& out = con.out;
    // The n-th report saved goes to slot n, whichever model it holds.
    std::string AnovaFileName[2] = {"AnovaTable1.txt", "AnovaTable2.txt"};
    int saved = 0;
    int model = 0;
    std::vector<AnovaFit> fits;

    for (int otherModel = 0; otherModel <= 1; ++otherModel) {
        model = otherModel == 0 ? chooseModel(con) : announceOtherModel(out, model);

        AnovaFit fit = FitAnovaModel(GeneLogMean, dims.NumArrays, dims.NumChannels, dims.NumGenes, model);
        if (fit.verdict == AnovaVerdict::kTestable) {
            printAnovaTable(out, fit);
            if (auto name = offerToSave(con, fit, AnovaFileName[saved], saved + 1, dims, design, GeneName)) {
                fit.savedAs = *name;
                AnovaFileName[saved++] = std::move(*name);
            }
        } else {
            // No table, so nothing to save: the next question is the other model's, whose
            // fit may be testable (model 2 keeps the array-by-gene term in its residual).
            printUntestableModel(out, fit);
        }
        if (keepFits) fits.push_back(std::move(fit));

        if (otherModel == 1) break;
        out << "\n\n\n Do you want to try the other model?\n\n"
            << "Please answer Y or N:";
        // A rejected token is answered by the "\n\n" that follows every read, then the message.
        const bool again = con.yesNo(kInvalidSave, Ask{Question::AnovaOtherModel});
        out << "\n\n";
        if (!again) break;
    }

    out << "\n\n Ok! Check out the ANONA results given in\n\n";
    for (int n = 0; n < saved; ++n) out << "<" << AnovaFileName[n] << ">" << (n + 1 < saved ? " and " : ".");
    out << "\n\n";
    return fits;
}

}  // namespace virelda
