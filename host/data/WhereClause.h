#pragma once
// The where clauses the host understands:
//     NAME = NUMBER [AND NAME = NUMBER]...
// NAME is a field of the class (exact, case-sensitive), NUMBER a decimal
// number with optional sign, fraction and exponent, AND in any case, white
// space free between tokens. Everything else is refused; no clause is ever
// handed to a database.

#include <string>
#include <vector>

#include "host/data/FeatureClass.h"

namespace host {

class WhereClause {
public:
    struct Term {
        int position;  // field position
        double value;
    };

    WhereClause() = default;  // the empty clause: matches every row
    // BadWhereClause (naming the clause) for anything outside the grammar.
    [[nodiscard]] static WhereClause Parse(const std::string& clause, const Fields& fields);

    [[nodiscard]] bool Empty() const { return m_terms.empty(); }
    [[nodiscard]] const std::vector<Term>& Terms() const { return m_terms; }
    // Every term holds: the stored value, as a number, equals the term's
    // number. Null and text that is not a number never match.
    [[nodiscard]] bool Matches(const Row& row) const;

private:
    std::vector<Term> m_terms;
};

}  // namespace host
