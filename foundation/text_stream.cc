// Placeholder until this unit lands.
namespace varnel2 {}
