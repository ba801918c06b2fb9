#include "host/data/WhereClause.h"

#include <fmt/format.h>

#include <cmath>

#include "host/Errors.h"

namespace host {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

bool IsAnd(const std::string& word) {
    if (word.size() != 3) return false;
    const auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    return up(word[0]) == 'A' && up(word[1]) == 'N' && up(word[2]) == 'D';
}

class Parser {
public:
    Parser(const std::string& clause, const Fields& fields) : m_s(clause), m_fields(fields) {}

    std::vector<WhereClause::Term> Run() {
        std::vector<WhereClause::Term> terms;
        SkipSpace();
        if (AtEnd()) return terms;
        for (;;) {
            const std::string name = Word();
            if (name.empty()) Fail("a field name expected");
            const int pos = m_fields.FindField(name);
            if (pos < 0) Fail(fmt::format("no field named \"{}\"", name));
            if (m_fields.GetField(pos).Type == FieldType::Geometry) {
                Fail(fmt::format("field \"{}\" cannot be compared with a number", name));
            }
            SkipSpace();
            if (AtEnd() || m_s[m_i] != '=') Fail(fmt::format("\"=\" expected after \"{}\"", name));
            ++m_i;
            SkipSpace();
            terms.push_back({pos, Number()});
            SkipSpace();
            if (AtEnd()) return terms;
            if (!IsAnd(Word())) Fail("AND expected");
            SkipSpace();
        }
    }

private:
    [[nodiscard]] bool AtEnd() const { return m_i >= m_s.size(); }
    void SkipSpace() {
        while (!AtEnd() && IsSpace(m_s[m_i])) ++m_i;
    }
    std::string Word() {
        const size_t start = m_i;
        if (!AtEnd() && IsNameStart(m_s[m_i])) {
            while (!AtEnd() && IsNameChar(m_s[m_i])) ++m_i;
        }
        return m_s.substr(start, m_i - start);
    }
    double Number() {
        const size_t start = m_i;
        while (!AtEnd() && IsNumberChar(m_s[m_i])) ++m_i;
        const std::string token = m_s.substr(start, m_i - start);
        if (token.empty() || (!AtEnd() && IsNameChar(m_s[m_i]))) Fail("a number expected after \"=\"");
        const auto v = ParseNumber(token);
        if (!v || std::isinf(*v)) Fail(fmt::format("\"{}\" is not a number", token));
        return *v;
    }
    [[noreturn]] void Fail(const std::string& why) const {
        Raise(
            err::BadWhereClause, "QueryFilter",
            fmt::format("Invalid where clause \"{}\": {} (only FIELD = number, joined by AND, is supported)",
                        m_s, why));
    }

    const std::string& m_s;
    const Fields& m_fields;
    size_t m_i = 0;
};

}  // namespace

WhereClause WhereClause::Parse(const std::string& clause, const Fields& fields) {
    WhereClause w;
    w.m_terms = Parser(clause, fields).Run();
    return w;
}

bool WhereClause::Matches(const Row& row) const {
    for (const Term& t : m_terms) {
        const auto v = row.Values[static_cast<size_t>(t.position)].TryToDouble();
        if (!v || *v != t.value) return false;
    }
    return true;
}

}  // namespace host
