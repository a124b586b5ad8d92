#include "model_record.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Every node comes from here, so that an acquisition failure is reported the same way everywhere.
node_ptr acquire_node(node_type type) {
  expr_node* node = new (std::nothrow) expr_node;
  if (node == nullptr) {
    print_internal_error(2);
    std::exit(1);
  }
  node->type = type;
  return node_ptr(node);
}

node_ptr make_inner_node(node_type type, node_ptr left, node_ptr right) {
  node_ptr node = acquire_node(type);
  node->left = std::move(left);
  node->right = std::move(right);
  return node;
}

}  // namespace

node_ptr make_constant_node(double value) {
  node_ptr node = acquire_node(node_type::CONSTANT);
  node->value = value;
  return node;
}

node_ptr make_parameter_node(std::string_view name) {
  node_ptr node = acquire_node(node_type::PARAMETER);
  node->name = name;
  return node;
}

node_ptr make_variable_node(std::string_view name, std::int32_t offset, std::int32_t elag) {
  node_ptr node = acquire_node(node_type::VARIABLE);
  node->name = name;
  node->offset = offset;
  node->elag = elag;
  return node;
}

node_ptr make_sum_node(node_ptr left, node_ptr right) {
  return make_inner_node(node_type::SUM, std::move(left), std::move(right));
}

node_ptr make_product_node(node_ptr left, node_ptr right) {
  return make_inner_node(node_type::PRODUCT, std::move(left), std::move(right));
}

node_ptr make_power_node(node_ptr base, node_ptr exponent) {
  return make_inner_node(node_type::POWER, std::move(base), std::move(exponent));
}

namespace {

// Releases a tree one node at a time, without recursion. A node with a left child is rotated to the
// right (its left child takes its place), so the node released is always one without a left child.
// Each rotation takes one node off the path down the left children, so the work is linear in the size
// of the tree.
void release_tree(node_ptr root) {
  while (root) {
    if (root->left) {
      node_ptr left = std::move(root->left);
      root->left = std::move(left->right);
      left->right = std::move(root);
      root = std::move(left);
    } else {
      root = std::move(root->right);  // the old root has no children left: released at once
    }
  }
}

}  // namespace

expr_node::~expr_node() {
  if (left) release_tree(std::move(left));
  if (right) release_tree(std::move(right));
}

node_ptr copy_subtree(const expr_node* root) {
  node_ptr copy;
  // Each pending entry is a node still to be copied and the place its copy goes.
  std::vector<std::pair<const expr_node*, node_ptr*>> pending;
  if (root != nullptr) pending.emplace_back(root, &copy);
  while (!pending.empty()) {
    const auto [source, slot] = pending.back();
    pending.pop_back();
    switch (source->type) {
      case node_type::CONSTANT: *slot = make_constant_node(source->value); break;
      case node_type::PARAMETER: *slot = make_parameter_node(source->name); break;
      case node_type::VARIABLE: *slot = make_variable_node(source->name, source->offset, source->elag); break;
      case node_type::SUM:
      case node_type::PRODUCT:
      case node_type::POWER:
        *slot = make_inner_node(source->type, nullptr, nullptr);
        if (source->right) pending.emplace_back(source->right.get(), &(*slot)->right);
        if (source->left) pending.emplace_back(source->left.get(), &(*slot)->left);
        break;
      default: report_invalid_node("copy_subtree"); break;
    }
  }
  return copy;
}

int find_name(const std::string names[], int count, std::string_view name) {
  for (int i = 0; i < count; ++i)
    if (names[i] == name) return i;
  return -1;
}

void print_internal_error(int code) {
  const char* text = "Erroneous error.";
  switch (code) {
    case 0: text = "Wrong node type."; break;
    case 1: text = "Invalid node type."; break;
    case 2: text = "Cannot allocate memory."; break;
    default: break;
  }
  std::fprintf(stderr, "ERROR: %s\n", text);
}

void report_invalid_node(const char* routine) {
  std::fprintf(stderr, "In %s:", routine);
  print_internal_error(1);
}

bool is_valid_node_type(node_type type) {
  const auto code = static_cast<std::int32_t>(type);
  return code >= 0 && code <= 5;
}
