// Answers given ahead by name. The command line fills an Answers object with one answer per
// question it knows (the number of arrays, a file name, a yes or no); the console consults it
// before it reads a token from the answer stream. An answer found there is printed after the
// prompt, as the user's typing would appear on a terminal, so that a log of the run reads like a
// transcript; a question without an answer is asked on the console as usual.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace virelda {

// The questions of the dialogue that can be answered by name. None: the question has no name
// and is always read from the answer stream.
enum class Question {
    None,
    NumArrays,
    NumReplicates,
    NumChannels,
    ExportFile,        // index: array
    Dye,               // index: array, channel
    DyesConfirmed,     // "Are you sure this is the correct design matrix?"
    NormMethod,
    NormalizedFile,
    Overwrite,         // every "File ... exists! Do you want to overwrite" question
    AnovaRun,          // "Do you want to Perform ANOVA"
    AnovaModel,
    AnovaSave,         // index: the slot the table would be saved in (1 or 2)
    AnovaDefaultName,  // index: the n-th table saved
    AnovaFile,         // index: the n-th table saved
    AnovaOtherModel,
    MergeFile,         // index: case
};

// A question, with the array, channel, case or table it is about.
struct Ask {
    Question question = Question::None;
    int index = 0;
    int second = 0;

    friend bool operator<(const Ask& l, const Ask& r) {
        return std::tie(l.question, l.index, l.second) < std::tie(r.question, r.index, r.second);
    }
};

class Answers {
public:
    // An answer used once: when the dialogue refuses it and asks again, the console is asked.
    void set(const Ask& ask, std::string answer);
    // An answer given to every question of that name, however often it is asked (the overwrite
    // question with --overwrite).
    void setStanding(Question question, std::string answer);

    // The answer to `ask`, removed unless it is standing; nothing when none was given.
    std::optional<std::string> take(const Ask& ask);

    bool empty() const { return once_.empty() && standing_.empty(); }

private:
    std::map<Ask, std::string> once_;
    std::map<Question, std::string> standing_;
};

}  // namespace virelda
