"""The element family built in Python: defaults, shared identity, the kind each class keeps."""

import unittest

import velorin_tessalink_py as vt

K = vt.ElementTypeKind
CLASSES = {vt.Element: K.NONE, vt.StructureElement: K.STRUCTURE, vt.StringElement: K.STRING,
           vt.UnionElement: K.UNION, vt.EnumElement: K.ENUMERATION, vt.CollectionElement: K.SEQUENCE}


class ElementTest(unittest.TestCase):
    def test_defaults(self):
        for cls, kind in CLASSES.items():
            element = cls()
            self.assertEqual(element.typeKind, kind, cls.__name__)
            for text in ("name", "fullName", "typeKindName", "sequenceNotation", "userComment", "min", "max", "unit",
                         "defaultValue"):
                self.assertEqual(getattr(element, text), "")
            self.assertEqual((element.nestedIds, element.unionLabels, element.unionMembersInfo), ([], [], []))
            self.assertIsInstance(element.nestedName, vt.VectorStr)
            self.assertEqual((element.id, element.level, element.isKey, element.memoryByteSize), (0, 0, False, 0))
        self.assertEqual((vt.StructureElement().dataTypeName, vt.StructureElement().parentDataTypeName), ("", ""))
        self.assertEqual((vt.StringElement().length, vt.UnionElement().length, vt.UnionElement().dataTypeName),
                         (0, 0, ""))
        self.assertEqual((vt.EnumElement().enumMembers, vt.EnumElement().dataTypeName), ([], ""))
        collection = vt.CollectionElement()
        self.assertEqual((collection.length, collection.contentTypeKind, collection.contentTypeKindName),
                         (0, K.NONE, ""))

    def test_type_kind_stays_within_the_elements_class(self):
        # An element is shown as the class its kind names; a kind of another class would make Python
        # read members the object does not have.
        for cls, kind in CLASSES.items():
            element = cls()
            for other in K.__members__.values():
                same_class = vt.VectorElement([_with_kind(cls(), other)])[0] if _allowed(cls, other) else None
                if same_class is not None:
                    self.assertIs(type(same_class), cls, (cls.__name__, other))
                    continue
                with self.assertRaisesRegex(TypeError, "typeKind cannot be set to"):
                    element.typeKind = other
                self.assertEqual(element.typeKind, kind)
        with self.assertRaises(TypeError):
            vt.Element().typeKind = None

    def test_shown_as_the_class_of_its_kind_and_as_the_same_object(self):
        structure = vt.StructureElement()
        structure.dataTypeName = "Rich::Nested"
        elements = vt.VectorElement([structure, vt.Element(), vt.CollectionElement(), None])
        first = elements[0]
        self.assertIs(first, structure)
        self.assertEqual(first.dataTypeName, "Rich::Nested")
        self.assertEqual([type(e) for e in elements], [vt.StructureElement, vt.Element, vt.CollectionElement,
                                                       type(None)])
        item = elements[1]
        self.assertIs(elements[1], item)
        item.userComment = "seen by every holder"
        self.assertEqual(elements[1].userComment, "seen by every holder")

    def test_elements_outlive_their_list(self):
        elements = vt.VectorElement([vt.EnumElement()])
        element = elements[0]
        del elements
        element.dataTypeName = "still here"
        self.assertEqual(element.dataTypeName, "still here")

    def test_a_copied_type_info_shares_its_elements(self):
        info = vt.TypeInfo()
        info.structure.append(vt.StringElement())
        other = vt.TypeInfo()
        other.structure = info.structure
        other.structure[0].length = 64
        self.assertEqual(info.structure[0].length, 64)

    def test_list_of_integers_is_a_copy(self):
        element = vt.Element()
        element.nestedIds = (1, 2, 3)
        ids = element.nestedIds
        ids.append(4)
        self.assertEqual(element.nestedIds, [1, 2, 3])
        for refused in ([-1], [1.5], "123", [2 ** 32]):
            with self.assertRaises(TypeError):
                element.nestedIds = refused
        element.unionLabels = [-1, 2 ** 31 - 1]
        self.assertEqual(element.unionLabels, [-1, 2 ** 31 - 1])

    def test_enumerators_and_union_members_are_handed_out_as_copies(self):
        element = vt.EnumElement()
        first, second = vt.Enumerator(), vt.Enumerator()
        first.name, first.value, second.name, second.value = "IDLE", 1, "ACTIVE", 5
        element.enumMembers = [first, second]
        first.name = "changed later"
        self.assertEqual([(e.name, e.value) for e in element.enumMembers], [("IDLE", 1), ("ACTIVE", 5)])
        members = element.enumMembers
        self.assertIsNot(members, element.enumMembers)
        members.append(vt.Enumerator())
        members[0].name = "not stored"
        self.assertEqual([e.name for e in element.enumMembers], ["IDLE", "ACTIVE"])
        # Reassigning (shorter or longer) leaves earlier item objects valid.
        element.enumMembers = []
        element.enumMembers = [vt.Enumerator() for _ in range(100)]
        self.assertEqual(members[1].name, "ACTIVE")
        for refused in ([None], [vt.UnionMemberInfo()], "AB"):
            with self.assertRaises(TypeError):
                element.enumMembers = refused

        union_member = vt.UnionMemberInfo()
        union_member.contentTypeKind = K.INT_32
        holder = vt.Element()
        holder.unionMembersInfo = [union_member]
        stored = holder.unionMembersInfo[0]
        stored.label = 7
        self.assertEqual((holder.unionMembersInfo[0].label, holder.unionMembersInfo[0].contentTypeKind),
                         (0, K.INT_32))


def _allowed(cls, kind):
    return cls is {K.ENUMERATION: vt.EnumElement, K.ARRAY: vt.CollectionElement, K.SEQUENCE: vt.CollectionElement,
                   K.STRING: vt.StringElement, K.WSTRING: vt.StringElement, K.UNION: vt.UnionElement,
                   K.STRUCTURE: vt.StructureElement}.get(kind, vt.Element)


def _with_kind(element, kind):
    element.typeKind = kind
    return element


if __name__ == "__main__":
    unittest.main()
