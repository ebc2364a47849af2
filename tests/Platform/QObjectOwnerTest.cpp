// The owner of a guarded object: it deletes what it holds when it goes or
// is reset, never an object gone already, and lets go without deleting.
#include "Platform/QObjectOwner.h"

#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

TEST(QObjectOwnerTest, DeletesWhatItHoldsUnlessItIsGoneOrLetGo)
{
    QPointer<QObject> first = new QObject;
    QPointer<QObject> second = new QObject;
    {
        QObjectOwner<QObject> owner(first.data());
        EXPECT_EQ(owner.get(), first.data());
        owner.reset(second.data());  // the first goes, the second is held
        EXPECT_TRUE(first.isNull());
        EXPECT_EQ(owner.get(), second.data());
        owner.reset(second.data());  // the same object again stays
        EXPECT_FALSE(second.isNull());
    }
    EXPECT_TRUE(second.isNull());

    // Deleted elsewhere first (a parent, a window closing): the owner reads null and deletes nothing.
    QObject parent;
    QObjectOwner<QObject> child(new QObject(&parent));
    delete parent.children().first();
    EXPECT_TRUE(child.isNull());
    EXPECT_EQ(child.get(), nullptr);
    child.reset();

    // Let go: the object lives on; a moved owner holds what the other held.
    QPointer<QObject> kept = new QObject;
    {
        QObjectOwner<QObject> owner(kept.data());
        QObjectOwner<QObject> moved(std::move(owner));
        EXPECT_TRUE(owner.isNull());
        EXPECT_EQ(moved.release(), kept.data());
    }
    ASSERT_FALSE(kept.isNull());
    delete kept.data();
}

}  // namespace
