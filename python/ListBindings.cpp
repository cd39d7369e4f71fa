// VectorStr and VectorElement: the binding library's list classes, with three of its methods replaced.
// Its slice deletion mis-steps for any step but 1 (wrong items, then out of bounds for a negative
// step); its iterator keeps raw positions that a change of the list during iteration leaves dangling
// (here the iterator re-checks the list's size on every step); and extending a list with itself
// inserts a range of the vector into that same vector, which garbles the appended items.

#include <cstddef>
#include <utility>

#include "Bindings.h"

namespace velorin_python {

namespace {

template <class Vector>
struct ListIterator {
    py::object list;  // None once exhausted
    std::size_t next = 0;
};

}  // namespace
}  // namespace velorin_python

template <class Vector>
class pybind11::detail::type_caster<velorin_python::ListIterator<Vector>>
    : public constructed_caster<velorin_python::ListIterator<Vector>> {};

namespace velorin_python {
namespace {

template <class Vector>
typename Vector::value_type NextItem(ListIterator<Vector>& iterator) {
    if (!iterator.list.is_none()) {
        Vector& items = iterator.list.template cast<Vector&>();
        if (iterator.next < items.size()) {
            return items[iterator.next++];
        }
        iterator.list = py::none();
    }
    throw py::stop_iteration();
}

template <class Vector>
void ReplaceExtend(py::class_<Vector, std::unique_ptr<Vector>>& list) {
    using Item = typename Vector::value_type;
    py::delattr(list, "extend");
    list.def(
        "extend",
        [](Vector& items, const Vector& source) {
            const Vector appended = source;  // source may be items itself
            items.insert(items.end(), appended.begin(), appended.end());
        },
        py::arg("L"), "Extend the list by appending all the items in the given list");
    list.def(
        "extend",
        [](Vector& items, const py::iterable& source) {
            const std::size_t oldSize = items.size();
            try {
                for (py::handle item : source) {
                    items.push_back(item.cast<Item>());
                }
            } catch (const py::cast_error&) {
                items.resize(oldSize);
                throw;
            }
        },
        py::arg("L"), "Extend the list by appending all the items in the given list");
}

template <class Vector>
void ReplaceListMethods(py::class_<Vector, std::unique_ptr<Vector>> list) {
    using Iterator = ListIterator<Vector>;
    py::class_<Iterator>(py::handle(), "iterator", py::module_local())
        .def("__iter__", [](Iterator& iterator) -> Iterator& { return iterator; })
        .def("__next__", &NextItem<Vector>);

    ReplaceExtend(list);
    py::delattr(list, "__delitem__");
    py::delattr(list, "__iter__");
    list.def(
        "__delitem__",
        [](Vector& items, py::ssize_t index) {
            const auto size = static_cast<py::ssize_t>(items.size());
            if (index < 0) {
                index += size;
            }
            if (index < 0 || index >= size) {
                throw py::index_error();
            }
            items.erase(items.begin() + index);
        },
        "Delete the list elements at index ``i``");
    list.def(
        "__delitem__",
        [](Vector& items, const py::slice& slice) {
            py::ssize_t start = 0;
            py::ssize_t stop = 0;
            py::ssize_t step = 0;
            py::ssize_t count = 0;
            if (!slice.compute(static_cast<py::ssize_t>(items.size()), &start, &stop, &step, &count)) {
                throw py::error_already_set();
            }
            if (step < 0) {
                // The same positions, walked upwards from the lowest.
                start += (count - 1) * step;
                step = -step;
            }
            // From the highest position down, so no erasure moves a position still to be erased.
            for (py::ssize_t i = count - 1; i >= 0; --i) {
                items.erase(items.begin() + start + i * step);
            }
        },
        "Delete list elements using a slice object");
    list.def("__iter__", [](py::object self) { return Iterator{std::move(self)}; });
}

}  // namespace

void RegisterVectorElement(py::module_& module) {
    ReplaceListMethods(py::bind_vector<VectorElement>(module, "VectorElement", "VectorElement"));
}

void RegisterVectorStr(py::module_& module) {
    ReplaceListMethods(py::bind_vector<VectorStr>(module, "VectorStr", "VectorStr"));
}

}  // namespace velorin_python
