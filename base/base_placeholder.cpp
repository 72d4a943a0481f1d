// Placeholder translation unit until the first base sources land.
