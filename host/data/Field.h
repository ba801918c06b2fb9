#pragma once
// Field definitions and the field list of a class.

#include <string>
#include <vector>

namespace host {

// Field type codes of the host.
enum class FieldType : int {
    SmallInteger = 0,
    Integer = 1,
    Single = 2,
    Double = 3,
    String = 4,
    Date = 5,
    OID = 6,
    Geometry = 7,
};

struct Field {
    std::string Name;
    FieldType Type = FieldType::Integer;
    int Length = 0;  // text fields; 0 means the source's default
    // What GIS software shows for the column (a GeoPackage's data columns):
    // a title naming the unit, and a sentence on what the values mean.
    std::string AliasName = {};
    std::string Description = {};
    [[nodiscard]] bool Editable() const { return Type != FieldType::OID; }
    [[nodiscard]] bool IsNumeric() const {
        return Type == FieldType::SmallInteger || Type == FieldType::Integer || Type == FieldType::Single ||
               Type == FieldType::Double;
    }
};

class Fields {
public:
    [[nodiscard]] int FieldCount() const { return static_cast<int>(m_fields.size()); }
    [[nodiscard]] const Field& GetField(int i) const { return m_fields.at(static_cast<size_t>(i)); }
    // Exact, case-sensitive; -1 when absent.
    [[nodiscard]] int FindField(const std::string& name) const;
    void Append(Field f) { m_fields.push_back(std::move(f)); }
    void Erase(int i) { m_fields.erase(m_fields.begin() + i); }
    [[nodiscard]] const std::vector<Field>& All() const { return m_fields; }

private:
    std::vector<Field> m_fields;
};

}  // namespace host
