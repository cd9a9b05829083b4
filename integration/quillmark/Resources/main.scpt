-- Stores a reference to each item handed in and hands the references on.
on run {input, parameters}
	set references to {}
	repeat with anItem in input
		set end of references to (referenceKind of parameters) & ":" & (id of anItem)
	end repeat
	return references
end run
