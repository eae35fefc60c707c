// The zorvakit command shell.
