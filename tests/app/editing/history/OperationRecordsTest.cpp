/*
 * Pins the text form of history records by writing them, reading them back and comparing the two.
 * The writers turn typed values into one line, and ReadRecord checks a line against the schema
 * table before it gives a typed record or the reason for a refusal. Numbers, item names and vertex
 * lists are also tested through their own functions, since the records are made of them. The tests
 * share no state and can run in any order.
 */
#include "app/editing/history/OperationRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace tl::app {
namespace {

using enum TOperation;

// Each text is checked in both directions. A single is widened to double before it is written, so
// the fifteen digits show its rounding: 0.2f gives 0.200000002980232, and reading that text gives
// 0.2f again.
TEST(OperationRecordsTest, RealsAreWrittenInTheGeneralFifteenDigitForm)
{
    struct TCase
    {
        double Value;
        const char* Text;
    };
    const TCase cases[] = {
        {0.2f, "0.200000002980232"},
        {0.6f, "0.600000023841858"},
        {1.0f, "1"},
        {10.0f, "10"},
        {-2.5f, "-2.5"},
        {-0.1f, "-0.100000001490116"},
        {0.0f, "0"},
        {0.0001f, "0.0000999999974737875"}, // fixed down to 1e-5, where %.15g would switch
        {0.00005f, "0.0000499999987368938"},
        {1e-6, "1E-6"},
        {-2.5e-7, "-2.5E-7"},
        {1e-6f, "9.99999997475243E-7"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatRecordReal(c.Value), c.Text) << c.Value;
        auto back = ParseRecordReal(c.Text);
        ASSERT_TRUE(back) << c.Text;
        // Compared as a single, because that is what the parser returns: 1234567890123456 loses
        // its last digit in the text, yet both round to the same single.
        EXPECT_EQ(*back, static_cast<float>(c.Value)) << c.Text;
    }
    // Read in any form; refused beyond the single range or not finite.
    for (const char* text : {"1e-6", "1E-06", "+1.0E-6", "0.000001", ".000001"})
        EXPECT_EQ(ParseRecordReal(text), 1e-6f) << text;
    // 1e39 fits a double but exceeds the largest single, about 3.4e38, while 1e400 exceeds both. A
    // text such as 1.0f or "2 3" must not be read up to the first odd character.
    for (const char* text : {"1e39", "-1e39", "1e400", "INF", "NAN", "", "1,5", "0x10", "1.0f", "2 3"})
        EXPECT_FALSE(ParseRecordReal(text)) << text;
}

// Drives writer and reader from the schema table itself, so an operation added to the table is
// covered without a new case.
TEST(OperationRecordsTest, EverySchemaRowWritesItsPieceCountAndReadsBackBitIdentical)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> real(-1000.0f, 1000.0f);
    std::uniform_int_distribution<std::int32_t> integer(-5, 1 << 20);
    for (const auto& schema : OperationSchemas()) {
        for (int round = 0; round < 20; ++round) {
            std::vector<TRecordValue> values;
            for (const auto& pair : schema.Pairs) {
                switch (pair.Kind) {
                case TRecordValueKind::rvReal: {
                    float v = real(random);
                    // Rounds 0 and 1 put in values chosen for their text: 0.2f needs all fifteen
                    // digits, and 3e-6f lies below 1e-5 and so takes the exponent form.
                    values.emplace_back(round == 0 ? 0.2f : round == 1 ? 3e-6f : v);
                    break;
                }
                case TRecordValueKind::rvInteger: values.emplace_back(integer(random)); break;
                case TRecordValueKind::rvBoolean: values.emplace_back(round % 2 == 0); break;
                case TRecordValueKind::rvLabel: values.emplace_back(std::string("Dress")); break;
                case TRecordValueKind::rvVertexList: {
                    // Between 1 and 20 indexes, since some operations, such as Fixed vertices,
                    // refuse an empty list.
                    TVertexList list(1 + round);
                    // The mask keeps the indexes non-negative, as the reader refuses a minus sign:
                    // -5 becomes 1048571.
                    for (auto& index : list)
                        index = integer(random) & 0xFFFFF;
                    values.emplace_back(std::move(list));
                    break;
                }
                }
            }
            auto line = WriteRecord(schema.Operation, values);
            // One piece for the name and two for each pair. The label Dress holds no separator, so
            // plain splitting gives the exact count here.
            ASSERT_EQ(SplitRecord(line).size(), schema.PieceCount()) << line;
            auto read = ReadRecord(line);
            ASSERT_TRUE(read.Record) << line << ": " << read.Reason;
            // Compares addresses: the record points at its row in the table, not at a copy.
            EXPECT_EQ(read.Record->Schema, &schema);
            ASSERT_EQ(read.Record->Values.size(), values.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (const auto* f = std::get_if<float>(&values[i])) {
                    float back = read.Record->Real(i);
                    // Comparing the bytes is stricter than ==, which would accept 0 for -0.
                    EXPECT_EQ(std::memcmp(f, &back, sizeof back), 0) << line;
                } else {
                    EXPECT_EQ(read.Record->Values[i], values[i]) << line;
                }
            }
        }
    }
}

TEST(OperationRecordsTest, WritersGiveTheRecordsOfTheTable)
{
    EXPECT_EQ(RecordChangeItemIndex("Dress"), "Change item index(Index:Dress)");
    // The part up to the first colon and the kind tag in square brackets are both cut from the
    // label.
    EXPECT_EQ(RecordChangeItemIndex("Figure:Body[Collision]"), "Change item index(Index:Body)");
    EXPECT_EQ(RecordChangeItemIndex("Body[Cloth]"), "Change item index(Index:Body)");
    EXPECT_EQ(RecordImportCollision({0.2f, 0.6f, true, false}),
              "Import collision(Collision distance:0.200000002980232;Friction:0.600000023841858;"
              "Use animation:true;Make it compatible:false)");
    EXPECT_EQ(RecordVertexOperation(opFixedVertices, {12, 13, 40}), "Fixed vertices(Selected vertices:[12,13,40])");
    EXPECT_EQ(RecordVertexOperation(opNoSelfCollideForCurrentCloth, {7}),
              "No self collide for current cloth(Selected vertices:[7])");
    EXPECT_EQ(RecordVerticesInteraction(0.1f), "Vertices interaction(Slack:0.100000001490116)");
    EXPECT_EQ(RecordSelfCollisionByExtension(1.0f, {}),
              "Self collision by extension(Detection distance:1;Selected vertices:[])");
    EXPECT_EQ(RecordNailToCollision(0.5f, {true, 10}, {3}),
              "Nail to collision(Slack:0.5;Soft selection:true;Extension iterations:10;Selected vertices:[3])");
    // The first argument picks the operation and with it the name; 15 and 26 are the lengths of
    // the two names with their opening bracket.
    EXPECT_EQ(RecordCreateElastic(true, 120, true, false, {}, {1}).substr(0, 15), "Create elastic(");
    EXPECT_EQ(RecordCreateElastic(false, 120, true, false, {}, {1}).substr(0, 26), "Create softness pour cent(");
    EXPECT_EQ(RecordAddLayer(2.0f, {4, 5}), "Add layer(Collision distance:2;Selected vertices:[4,5])");
    // A number is written even when its switch is off, as Fast move:3 beside Use fast move:false
    // shows.
    EXPECT_EQ(RecordSimulationParameters({.NbSubSamples = 4, .NbIterations = 10, .FastMove = 3}),
              "Simulation parameters(Inertia:false;Use floor collision:false;Use gravity:false;Gravity:0;"
              "Use air resistance:false;Air resistance:0;Use inflate:false;Inflate:0;Nb Sub Samples:4;"
              "Nb iterations:10;Use fast move:false;Fast move:3)");

    TDynamicParameterValues dynamic;
    dynamic.DetectionDistance = 1.5f;
    dynamic.DetectionByExtension = true;
    dynamic.ExtensionSlack = 0.25f;
    dynamic.NeighborhoodSlack = 0.75f;
    auto cloth = RecordImportCloth(dynamic);
    EXPECT_TRUE(cloth.ends_with(";Detection distance:true)")) << cloth;
    // 22 pairs make 1 + 2 * 22 = 45 pieces. The key Detection distance stands at position 5 and
    // again at 21, so values are fetched by position and not by key.
    EXPECT_EQ(SplitRecord(cloth).size(), 45u);
    auto clothRead = ReadRecord(cloth);
    ASSERT_TRUE(clothRead.Record);
    EXPECT_EQ(clothRead.Record->Real(5), 1.5f); // the first "Detection distance" is the real
    EXPECT_TRUE(clothRead.Record->Boolean(21));
    auto hair = RecordImportHair(dynamic);
    EXPECT_EQ(SplitRecord(hair).size(), 37u);
    EXPECT_EQ(hair.find("Tetras"), std::string::npos);
    auto hairRead = ReadRecord(hair);
    ASSERT_TRUE(hairRead.Record);
    EXPECT_EQ(hairRead.Record->Real(11), 0.25f); // the two "Slack" pairs, by position
    EXPECT_EQ(hairRead.Record->Real(14), 0.75f);

    // Two lines come back in replay order: the first selects the hair item, the second carries the
    // springs. The head vertices keep the order given, 9 before 8.
    auto springs = RecordGenerateSprings("Hair", 0.5f, "Body", {false, 2}, {1, 2}, {9, 8});
    ASSERT_EQ(springs.size(), 2u);
    EXPECT_EQ(springs[0], "Change item index(Index:Hair)");
    EXPECT_EQ(springs[1], "Generate springs(Slack:0.5;Current collision:Body;Soft selection:false;"
                          "Extension iterations:2;Selected vertices:[1,2];Head vertices:[9,8])");
}

TEST(OperationRecordsTest, LabelsWithSeparatorsReadBackExactly)
{
    // The labels contain the characters that separate the parts of a record, and one looks just
    // like the pair that follows it in Generate springs.
    for (std::string label : {"Dress (2)", "a:b", "x;y", "((", "))", ":", ";Soft selection:true;", "", "Ünïcode"}) {
        // The prefix gives the cut at the first colon something to take, so a:b arrives whole
        // instead of as b.
        auto index = ReadRecord(RecordChangeItemIndex(std::string("Scene:") + label));
        ASSERT_TRUE(index.Record) << label << ": " << index.Reason;
        EXPECT_EQ(index.Record->Label(0), label);

        auto springs = RecordGenerateSprings("Hair", 0.5f, label, {true, 3}, {1, 2}, {9});
        auto read = ReadRecord(springs[1]);
        ASSERT_TRUE(read.Record) << springs[1] << ": " << read.Reason;
        // Here the label went in without a prefix and is not cut. The values after it are checked
        // too, since a label split at the wrong separator would shift them.
        EXPECT_EQ(read.Record->Label(1), label);
        EXPECT_EQ(read.Record->Integer(3), 3);
        EXPECT_EQ(read.Record->Vertices(4), (TVertexList{1, 2}));
        EXPECT_EQ(read.Record->Vertices(5), (TVertexList{9}));
    }
    // A line break in a label would cut the record in a file: it is written as a blank.
    EXPECT_EQ(RecordChangeItemIndex("a\r\nb"), "Change item index(Index:a  b)");
}

TEST(OperationRecordsTest, RecordedItemNameCutsAfterTheFirstColonToHundredCharacters)
{
    EXPECT_EQ(RecordedItemName("Dress"), "Dress");
    EXPECT_EQ(RecordedItemName("Dress[Hair]"), "Dress");
    EXPECT_EQ(RecordedItemName("a:b:c[Collision]"), "b:c");
    EXPECT_EQ(RecordedItemName("x:" + std::string(150, 'n')), std::string(100, 'n'));
    EXPECT_EQ(RecordedItemName(std::string(150, 'n') + "[Cloth]"), std::string(150, 'n'))
        << "no \":\": whole";
    // Characters, not bytes: a two-byte character is never split.
    std::string wide;
    // 120 characters of two bytes each in UTF-8. A cut at 100 bytes would leave 50 of them instead
    // of 100.
    for (int i = 0; i < 120; ++i)
        wide += "é";
    std::string cut;
    for (int i = 0; i < 100; ++i)
        cut += "é";
    EXPECT_EQ(RecordedItemName("x:" + wide), cut);
}

// The whole name must match, case included. Self collision is also the start of Self collision by
// extension, so a match by prefix could pick the wrong operation.
TEST(OperationRecordsTest, OperationsAreMatchedByTheirExactName)
{
    EXPECT_EQ(FindOperation("Self collision")->Operation, opSelfCollision);
    EXPECT_EQ(FindOperation("Self collision by extension")->Operation, opSelfCollisionByExtension);
    EXPECT_EQ(FindOperation("Self collision by"), nullptr);
    EXPECT_EQ(FindOperation("Import clothes"), nullptr);
    EXPECT_EQ(FindOperation("import cloth"), nullptr);

    auto selfCollision = ReadRecord("Self collision(Self collision:0.5)");
    ASSERT_TRUE(selfCollision.Record);
    EXPECT_EQ(selfCollision.Record->Schema->Operation, opSelfCollision);
    // A longer name that starts with a known one is not that operation.
    EXPECT_FALSE(ReadRecord("Self collision by extension(Self collision:0.5)").Record);
    EXPECT_FALSE(ReadRecord("Fixed vertices2(Selected vertices:[1])").Record);
}

// The test looks for a piece of the reason as well, so that a refusal for a different cause does
// not pass.
TEST(OperationRecordsTest, DamagedRecordsAreRefusedWithTheirReason)
{
    struct TCase
    {
        const char* Line;
        const char* Reason; // a part of the reason
    };
    // The two pairs of Add layer in swapped order are refused by key, so order matters as well as
    // presence. 4294967296 is 2 to the power 32 and must not wrap to 0. Generate springs without
    // its last pair has 11 pieces instead of 13, yet the expected reason speaks of a key and not
    // of the count.
    const TCase cases[] = {
        {"", "not a record"},
        {"Fixed vertices", "not a record"},
        {"Fixed vertices(Selected vertices:[1,2]", "not a record"},
        {"Unknown(Selected vertices:[1])", "no known operation"},
        {"Fixed vertices(Selected vertices:[1];Extra:2)", "5 pieces where \"Fixed vertices\" has 3"},
        {"Add layer(Selected vertices:[1])", "3 pieces where \"Add layer\" has 5"},
        {"Fixed vertices(Selected vertex:[1])", "key \"Selected vertices\""},
        {"Add layer(Selected vertices:[1];Collision distance:2)", "key \"Collision distance\""},
        {"Fixed vertices(Selected vertices:[])", "non-empty list"},
        {"Fixed vertices(Selected vertices:[1,,2])", "list of vertex indexes"},
        {"Fixed vertices(Selected vertices:[-1])", "list of vertex indexes"},
        {"Fixed vertices(Selected vertices:[ 1])", "list of vertex indexes"},
        {"Fixed vertices(Selected vertices:[4294967296])", "list of vertex indexes"},
        {"Fixed vertices(Selected vertices:1,2)", "list of vertex indexes"},
        {"Vertices interaction(Slack:1e39)", "single range"},
        {"Vertices interaction(Slack:abc)", "single range"},
        {"Import collision(Collision distance:1;Friction:1;Use animation:True;Make it compatible:false)",
         "\"true\" or \"false\""},
        {"Create elastic(Per cent:99999999999;Horizontal:true;Vertical:true;Soft selection:false;"
         "Extension iterations:0;Selected vertices:[1])",
         "integer within 32 bits"},
        {"Create elastic(Per cent:1.5;Horizontal:true;Vertical:true;Soft selection:false;"
         "Extension iterations:0;Selected vertices:[1])",
         "integer within 32 bits"},
        {"Change item index(Idx:Dress)", "key \"Index\""},
        {"Generate springs(Slack:0.5;Current collision:Body;Soft selection:false;Extension iterations:2;"
         "Selected vertices:[1,2])",
         "key"},
        {"Generate springs(Slack:0.5;Current collision:Body;Soft selection:false;Extension iterations:2;"
         "Selected vertices:[1,2];Head vertices:[])",
         "non-empty list"},
    };
    for (const auto& c : cases) {
        auto read = ReadRecord(c.Line);
        EXPECT_FALSE(read.Record) << c.Line;
        EXPECT_NE(read.Reason.find(c.Reason), std::string::npos) << c.Line << " -> " << read.Reason;
    }
}

// An index is plain digits up to 2147483647, the largest signed 32-bit integer; signs, blanks and
// empty places are refused.
TEST(OperationRecordsTest, VertexListsAreSplitAndCheckedAgainstTheMesh)
{
    EXPECT_EQ(ParseVertexList("[]"), TVertexList{});
    EXPECT_EQ(ParseVertexList("[0,5,2147483647]"), (TVertexList{0, 5, 2147483647}));
    for (const char* text : {"[", "]", "[1,]", "[,1]", "[2147483648]", "[1 ]", "[+1]", "[1;2]", "1"})
        EXPECT_FALSE(ParseVertexList(text)) << text;
    // The result is the offending index itself, not its place in the list. With 9 vertices the
    // valid indexes are 0 to 8; a mesh with 0 vertices has none, so even index 0 is returned.
    EXPECT_EQ(FirstIndexOutside({0, 3, 9, 4}, 9), 9);
    EXPECT_EQ(FirstIndexOutside({0, 8}, 9), std::nullopt);
    EXPECT_EQ(FirstIndexOutside({0}, 0), 0);

    // A selection of 200000 vertices makes one line, written and read in linear time.
    TVertexList big(200000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::int32_t>(i);
    auto read = ReadRecord(RecordVertexOperation(opFixedVertices, big));
    ASSERT_TRUE(read.Record);
    EXPECT_EQ(*read.Record->SelectedVertices(), big);
}

} // namespace
} // namespace tl::app
