/*
 * Exercises the two item collections of a scene object, one for behaviours and one for effects:
 * which classes they accept, how an effect is archived, and how the object's get-or-add calls use
 * them. TUniqueBehaviour stands for a class that a collection takes only once. GlowEffectArchive
 * supplies the bytes for both archive tests, one of which reads them back intact while the other
 * damages them first. Refusals are checked together with the contents that must remain afterwards.
 */
#include "scene/Behaviours.h"
#include "scene/BaseSceneObject.h"
#include "tests/scene/SceneTestUtil.h"

#include <gtest/gtest.h>

#include <string>

using namespace tl::scene;
using namespace tl::scene::testing;
using namespace tl::foundation;

namespace {

class TUniqueBehaviour : public TGLBehaviour
{
public:
    static TXCollectionItemClass StaticClass()
    {
        // A function-local static gives the class info one address for the whole run, so the
        // returned pointer can serve as the class's identity. The parent link is what lets a
        // search for TGLBehaviour end at an item of this class.
        static const TXCollectionItemClassInfo info{"TUniqueBehaviour", TGLBehaviour::StaticClass(),
                                                    [] { return std::make_unique<TUniqueBehaviour>(); },
                                                    "", "", "", true, {}};
        return &info;
    }
    TXCollectionItemClass ClassType() const override { return StaticClass(); }
};

TEST(TBehavioursTest, EachCollectionTakesOnlyItsKind)
{
    TGLBaseSceneObject o;
    struct TCase
    {
        TXCollectionItemClass Class;
        bool Behaviours, Effects;
    };
    // CanAdd is asked while both collections are still empty, so the unique class is expected to
    // be welcome here. The item created after the loop turns that same answer to false.
    for (const TCase& c : {TCase{TGLBehaviour::StaticClass(), true, false},
                           TCase{TGLObjectEffect::StaticClass(), false, true},
                           TCase{TUniqueBehaviour::StaticClass(), true, false}}) {
        SCOPED_TRACE(c.Class->ClassName);
        EXPECT_EQ(o.Behaviours().CanAdd(c.Class), c.Behaviours);
        EXPECT_EQ(o.Effects().CanAdd(c.Class), c.Effects);
    }
    o.Behaviours().CreateItem(TUniqueBehaviour::StaticClass());
    EXPECT_FALSE(o.Behaviours().CanAdd(TUniqueBehaviour::StaticClass()));
    ExpectAssertion([&] { o.Effects().CreateItem(TGLBehaviour::StaticClass()); },
                    "Addition of TGLBehaviour to TGLObjectEffects rejected.");
    // With a unique item present, GetOrCreate has to return the stored one; creating a second
    // would be refused.
    EXPECT_EQ(&o.Behaviours().GetOrCreate(TUniqueBehaviour::StaticClass()), &o.Behaviours().GetItems(0));
    EXPECT_EQ(o.Behaviours().GetNamePath(), "TGLBaseSceneObject.Behaviours");
}

/// The effects' archive of an object with one effect named "glow".
std::string GlowEffectArchive()
{
    // Both archive tests come through here, so in one run the same class is registered twice, and
    // that has to be tolerated.
    RegisterXCollectionItemClass(TGLObjectEffect::StaticClass());
    TGLBaseSceneObject o;
    o.Effects().CreateItem(TGLObjectEffect::StaticClass()).SetName("glow");
    TMemoryStream stream;
    TWriter writer(stream);
    o.Effects().WriteToFiler(writer);
    return stream.DataString();
}

TEST(TBehavioursTest, EffectArchiveHoldsNameAndTwoZeros)
{
    const std::string archive = GlowEffectArchive();
    // Item part: version 0, the name; then the behaviour's 0 and the effect's 0.
    const std::string item = std::string("\x02\x00\x06\x04glow\x02\x00\x02\x00", 12);
    // Only the last 12 bytes are compared (2 + 2 + 4 + 2 + 2), which leaves the collection's own
    // leading bytes open. The literal needs its explicit length because it contains zero bytes.
    EXPECT_EQ(archive.substr(archive.size() - item.size()), item);

    TGLBaseSceneObject copy;
    TMemoryStream in(archive);
    TReader reader(in);
    copy.Effects().ReadFromFiler(reader);
    ASSERT_EQ(copy.Effects().Count(), 1);
    EXPECT_EQ(copy.Effects().GetItems(0).GetName(), "glow");
    // The reader must stop exactly at the end, since leftover bytes would be taken for the next
    // value in a larger archive.
    EXPECT_EQ(in.Position(), in.Size());
}

TEST(TBehavioursTest, DamagedItemArchiveIsRefusedWithItemsKept)
{
    std::string bytes = GlowEffectArchive();
    // The damage sits in the very last byte, so it is met only after the name has been read. A
    // reader that replaced its items while reading would already have lost "kept".
    bytes[bytes.size() - 1] = '\x07'; // the effect's trailing 0 becomes 7

    TGLBaseSceneObject target;
    target.Effects().CreateItem(TGLObjectEffect::StaticClass()).SetName("kept");
    TMemoryStream in(bytes);
    TReader reader(in);
    EXPECT_THROW(target.Effects().ReadFromFiler(reader), EReadError);
    ASSERT_EQ(target.Effects().Count(), 1);
    // The count of 1 would also fit a completed read; the name tells the old item from the
    // archived "glow".
    EXPECT_EQ(target.Effects().GetItems(0).GetName(), "kept");
}

} // namespace

namespace {

TEST(TBehavioursTest, SceneObjectGetsOrAddsItemsOfEachKind)
{
    TGLBaseSceneObject o;
    TGLBehaviour& first = o.GetOrCreateBehaviour(TGLBehaviour::StaticClass());
    EXPECT_EQ(&o.GetOrCreateBehaviour(TGLBehaviour::StaticClass()), &first);
    // Unlike the get-or-create call, this adds a second item although one of the same class
    // exists.
    TGLBehaviour& second = o.AddNewBehaviour(TGLBehaviour::StaticClass());
    EXPECT_NE(&second, &first);
    EXPECT_EQ(o.Behaviours().Count(), 2);

    // A subclass answers for its class; a unique class is added once.
    TGLBaseSceneObject withUnique;
    TGLBehaviour& unique = withUnique.AddNewBehaviour(TUniqueBehaviour::StaticClass());
    EXPECT_EQ(&withUnique.GetOrCreateBehaviour(TGLBehaviour::StaticClass()), &unique);
    ExpectAssertion([&] { withUnique.AddNewBehaviour(TUniqueBehaviour::StaticClass()); },
                    "Echec de l'assertion");
    EXPECT_EQ(withUnique.Behaviours().Count(), 1);

    TGLObjectEffect& effect = o.AddNewEffect(TGLObjectEffect::StaticClass());
    EXPECT_EQ(&o.GetOrCreateEffect(TGLObjectEffect::StaticClass()), &effect);
    // Each collection refuses the other kind.
    ExpectAssertion([&] { o.AddNewEffect(TGLBehaviour::StaticClass()); }, "Echec de l'assertion");
    // The effect already present is no answer for a behaviour class, so the call goes on to adding
    // and is refused there.
    ExpectAssertion([&] { o.GetOrCreateEffect(TGLBehaviour::StaticClass()); }, "Echec de l'assertion");
    ExpectAssertion([&] { o.AddNewBehaviour(TGLObjectEffect::StaticClass()); }, "Echec de l'assertion");
    ExpectAssertion([&] { o.GetOrCreateBehaviour(TGLObjectEffect::StaticClass()); }, "Echec de l'assertion");
    // The four refused calls above must leave the one effect and two behaviours as they were.
    EXPECT_EQ(o.Effects().Count(), 1);
    EXPECT_EQ(o.Behaviours().Count(), 2);
}

} // namespace
