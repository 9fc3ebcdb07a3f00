// Editor tests to come.
