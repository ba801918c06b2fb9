#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "host/Errors.h"
#include "host/data/Value.h"

namespace host {
namespace {

// Runs a conversion and gives its text, or "error N" for a HostError.
std::string Outcome(const std::function<std::string()>& conversion) {
    try {
        return conversion();
    } catch (const HostError& e) {
        return "error " + std::to_string(e.Number);
    }
}

struct ConversionCase {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
};

TEST(ValueTest, ConversionsFollowTheBasicRuntime) {
    const std::string mismatch = "error 13";
    const std::string overflow = "error 6";
    const auto lng = [](Value v) { return [v] { return std::to_string(v.ToInt32()); }; };
    const auto sht = [](Value v) { return [v] { return std::to_string(v.ToInt16()); }; };
    const auto dbl = [](Value v) { return [v] { return Value(v.ToDouble()).ToString(); }; };
    const auto txt = [](Value v) { return [v] { return v.ToString(); }; };
    const ConversionCase cases[] = {
        {"CLng halves to even up", lng(3.5), "4"},
        {"CLng halves to even down", lng(2.5), "2"},
        {"CLng negative half", lng(-2.5), "-2"},
        {"CLng below half", lng(2.4999), "2"},
        {"CLng integer text", lng("12"), "12"},
        {"CLng padded text", lng(" 3.5 "), "4"},
        {"CLng exponent text", lng("1e3"), "1000"},
        {"CLng top of range", lng(2147483647.4), "2147483647"},
        {"CLng rounds past the top", lng(2147483647.5), overflow},
        {"CLng bottom half to even", lng(-2147483648.5), "-2147483648"},
        {"CLng far out", lng(1e10), overflow},
        {"CLng null", lng(Value()), mismatch},
        {"CLng word", lng("abc"), mismatch},
        {"CLng empty text", lng(""), mismatch},
        {"CLng number then junk", lng("12abc"), mismatch},
        {"CLng bare exponent", lng("1e"), mismatch},
        {"CLng geometry", lng(Value(Geometry(Point{1, 2}))), mismatch},
        {"CInt negative half", sht(-2.5), "-2"},
        {"CInt top", sht(32767.4), "32767"},
        {"CInt rounds past the top", sht(32767.5), overflow},
        {"CInt integer out of range", sht(40000), overflow},
        {"CInt bottom", sht(-32768.5), "-32768"},
        {"CDbl signed text", dbl("+5"), "5"},
        {"CDbl fraction only", dbl(".5"), "0.5"},
        {"CDbl huge text", dbl("1e400"), overflow},
        {"CDbl tiny text", dbl("1e-400"), "0"},
        {"CDbl infinity word", dbl("inf"), mismatch},
        {"CDbl hex", dbl("0x10"), mismatch},
        {"CDbl null", dbl(Value()), mismatch},
        {"text of a double is shortest", txt(0.1), "0.1"},
        {"text of a whole double", txt(1.0), "1"},
        {"text of a float value", txt(523.25), "523.25"},
        {"text of an integer", txt(-17), "-17"},
        {"text of null", txt(Value()), ""},
        {"text of a geometry", txt(Value(Geometry(Point{}))), mismatch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Outcome(c.run), c.expected) << c.name;
    }
}

TEST(ValueTest, RoundTripAndBooleans) {
    for (double d : {0.1, 1.0 / 3.0, 6378137.123456789, -1e-300, 1e21}) {
        EXPECT_EQ(Value(Value(d).ToString()).ToDouble(), d);
    }
    EXPECT_TRUE(Value(2).ToBool());
    EXPECT_FALSE(Value(0.0).ToBool());
    EXPECT_TRUE(Value("True").ToBool());
    EXPECT_FALSE(Value("0").ToBool());
    EXPECT_THROW((void)Value().ToBool(), HostError);
}

TEST(ValueTest, EqualityComparesKindAndContent) {
    EXPECT_EQ(Value(Geometry(Polyline(Path{{0, 0}, {1, 1}}))),
              Value(Geometry(Polyline(Path{{0, 0}, {1, 1}}))));
    EXPECT_NE(Value(Geometry(Polyline(Path{{0, 0}, {1, 1}}))),
              Value(Geometry(Polyline(Path{{0, 0}, {1, 2}}))));
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(), Value(0));
    EXPECT_EQ(Value(), Value());
    EXPECT_EQ(Value("a"), Value(std::string("a")));
}

// Copies share text and geometry; assigning, moving and assigning a value to
// itself leave every copy whole (the leak and use-after-free checks of the
// memory tools catch the rest).
TEST(ValueTest, CopiesShareTextAndGeometry) {
    const Value text("forest road"), shape(Geometry(Polyline(Path{{0, 0}, {3, 4}})));
    std::vector<Value> values{text, shape, Value(7), Value(2.5), Value()};
    std::vector<Value> copies = values;
    EXPECT_TRUE(copies[0].SharesWith(text));
    EXPECT_TRUE(copies[1].SharesWith(shape));
    EXPECT_FALSE(Value("forest road").SharesWith(text));
    EXPECT_EQ(copies, values);
    for (Value& v : copies) v = v;  // to itself
    copies[2] = copies[0];
    copies[0] = Value(1.5);
    Value moved = std::move(copies[1]);
    EXPECT_TRUE(copies[1].IsNull());
    EXPECT_TRUE(moved.SharesWith(shape));
    copies[3] = std::move(moved);
    values.clear();
    EXPECT_EQ(copies[2].ToString(), "forest road");
    EXPECT_EQ(std::get<Polyline>(copies[3].AsGeometry()).Length(), 5.0);
    EXPECT_EQ(copies[0].ToDouble(), 1.5);
}

}  // namespace
}  // namespace host
