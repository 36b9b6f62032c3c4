textures/a
{
	{
		map a.tga
}
}
}
name only
/* never closed
