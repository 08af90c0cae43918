/*
 * Lets answers stored ahead stand in for typed ones: the named Console questions look in Answers
 * first and fall back to the next token of the input stream.
 */
#include "console/answers.hpp"

#include <ostream>
#include <utility>

#include "console/console.hpp"

namespace virelda {

void Answers::set(const Ask& ask, std::string answer) { once_[ask] = std::move(answer); }

void Answers::setStanding(Question question, std::string answer) { standing_[question] = std::move(answer); }

// A one-time answer for the exact question and indices wins over a standing one, which is matched
// by question alone.
std::optional<std::string> Answers::take(const Ask& ask) {
    if (auto it = once_.find(ask); it != once_.end()) {
        std::string answer = std::move(it->second);
        once_.erase(it);
        return answer;
    }
    if (auto it = standing_.find(ask.question); it != standing_.end()) return it->second;
    return std::nullopt;
}

// The console's questions by name: the answer given ahead, echoed after the prompt, or else the
// next token of the answer stream.
std::string Console::token(const Ask& ask) {
    if (answers && ask.question != Question::None) {
        if (std::optional<std::string> given = answers->take(ask)) {
            out << *given << '\n';
            out.flush();
            return *given;
        }
    }
    return token();
}

int Console::integer(const Ask& ask) { return tokenToInt(token(ask)); }

// A one-time answer that is refused has already been removed, so the next round does not meet it
// again.
bool Console::yesNo(std::string_view invalid, const Ask& ask) {
    for (;;) {
        std::string t = token(ask);
        if (t == "y") return true;
        if (t == "n") return false;
        out << invalid;
    }
}

// Anything but "y" counts as no, without asking again.
bool Console::overwrite(const Ask& ask) { return token(ask) == "y"; }

}  // namespace virelda
